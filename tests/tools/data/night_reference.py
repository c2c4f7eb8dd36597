#!/usr/bin/python3
"""Writes night_reference.txt: PyEphem's rising, transit and setting of
four planets at three sites, the Sun's -18 degree crossings there, and
airless altitudes and azimuths with the topocentric apparent right
ascension and declination of date, for the test of keptab-night against
an independent reference.

    python3 tests/tools/data/night_reference.py > tests/tools/data/night_reference.txt

The runs are those of keptab-elements --observed PLANET --observer earth
--from FIRST --days 121 (RUNS below). A site's local date runs from its
midnight in the zone of its longitude (UT + round(lon / 15) hours). For
each day the search starts there: Observer.next_rising, next_transit and
next_setting of the planet (use_center=True, pressure=0, horizon -0:34),
and the Sun's next_setting from the local noon and next_rising after it
(horizon -18, use_center=True). "always" or "never" stands for PyEphem's
AlwaysUpError or NeverUpError. Venus and Mars have every day, Jupiter and
Saturn every EVERY-th. The altitudes and azimuths (pressure=0) are taken
at TT instants of the run, turned to UT by skyfield's built-in Delta T
as keptab-night turns them (PyEphem's own Delta T of the future differs
by seconds, which would turn the sky by arcminutes).
"""

import math
import sys

import ephem
import skyfield
from skyfield.api import load

SITES = (("madrid", 40.4, -3.7), ("cape", -33.9, 18.4), ("fairbanks", 64.8, -147.7))
# First days (TT) of the 121-day runs: Venus stands north of +26 degrees
# in May 2026 (always up at Fairbanks), Mars south of -26 in July 2018
# (never up there).
RUNS = (("venus", "2026-04-01", 1), ("mars", "2018-06-01", 1),
        ("jupiter", "2026-01-01", 5), ("saturn", "2026-07-01", 5))
DAYS = 121
EVERY = 5
# Fractions of a day after 0h TT for the altitudes: the table's hour and between.
HOURS = (0.0, 0.27, 0.61, 0.83)
EPHEM_JD_ZERO = 2415020.0


def jd_of(date):
    y, m, d = (int(x) for x in date.split("-"))
    return ephem.julian_date(ephem.Date((y, m, d)))


def event(method, body, start):
    try:
        return "%.6f" % (float(method(body, start=start, use_center=True)) + EPHEM_JD_ZERO)
    except ephem.AlwaysUpError:
        return "always"
    except ephem.NeverUpError:
        return "never"


def transit(observer, body, start):
    return "%.6f" % (float(observer.next_transit(body, start=start)) + EPHEM_JD_ZERO)


def main():
    ts = load.timescale(builtin=True)
    out = sys.stdout
    out.write("# PyEphem %s (python3-ephem), skyfield %s for Delta T; written by "
              "night_reference.py beside this file\n" % (ephem.__version__, skyfield.__version__))
    out.write("# event planet site date rise_ut transit_ut set_ut dusk_ut dawn_ut\n")
    out.write("# altaz planet site jd_tt jd_ut alt_deg az_deg ra_h dec_deg\n")
    for planet, first, every in RUNS:
        first_jd = jd_of(first)
        for name, lat, lon in SITES:
            observer = ephem.Observer()
            observer.lat, observer.lon = str(lat), str(lon)
            observer.elevation, observer.pressure = 0.0, 0.0
            zone = math.floor(lon / 15.0 + 0.5) / 24.0
            body = getattr(ephem, planet.capitalize())()
            sun = ephem.Sun()
            for k in range(0, DAYS, every):
                date_jd = first_jd + k
                midnight = ephem.Date(date_jd - zone - EPHEM_JD_ZERO)
                observer.horizon = "-0:34"
                times = [event(observer.next_rising, body, midnight),
                         transit(observer, body, midnight),
                         event(observer.next_setting, body, midnight)]
                observer.horizon = "-18"
                noon = ephem.Date(midnight + 0.5)
                dusk = event(observer.next_setting, sun, noon)
                start = ephem.Date(float(dusk) - EPHEM_JD_ZERO) if dusk[0].isdigit() else noon
                dawn = event(observer.next_rising, sun, start)
                date = "%04d-%02d-%02d" % ephem.Date(date_jd - EPHEM_JD_ZERO).tuple()[:3]
                out.write("event %s %s %s %s %s %s\n" % (planet, name, date, " ".join(times),
                                                          dusk, dawn))
                if k % EVERY:
                    continue
                for hour in HOURS:
                    tt = date_jd + hour
                    ut = tt - float(ts.tt_jd(tt).delta_t) / 86400.0
                    observer.date = ephem.Date(ut - EPHEM_JD_ZERO)
                    body.compute(observer)
                    out.write("altaz %s %s %.3f %.9f %.7f %.7f %.8f %.7f\n" % (
                        planet, name, tt, ut, math.degrees(body.alt), math.degrees(body.az),
                        math.degrees(body.ra) / 15.0, math.degrees(body.dec)))


if __name__ == "__main__":
    main()

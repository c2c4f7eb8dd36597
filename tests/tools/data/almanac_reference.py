#!/usr/bin/python3
"""Writes almanac_reference.txt: the times of the planets' events seen
from the Earth, root-found on PyEphem's apparent places, for the test of
keptab-events' apparent events against an independent reference.

    python3 tests/tools/data/almanac_reference.py > tests/tools/data/almanac_reference.txt

PyEphem's Body.ra and Body.dec, computed for a date and no observer, are
the apparent geocentric place of date; the ecliptic longitudes are those
of date turned from them (ephem.Ecliptic of an ephem.Equatorial of date:
ephem.Ecliptic of the body itself turns its astrometric place, 0.007
degrees off for Jupiter in January 2026). ephem.Sun likewise. PyEphem's
dates are UT: each TT day is handed to it as the UT day that its own
Delta T takes back to that TT, as keptab-elements does.

The events, over the years of SPANS: opposition and conjunction (the
longitudes of body and Sun 180 or 0 degrees apart), greatest elongation
(a maximum of the separation of the apparent places of body and Sun,
Mercury and Venus), stationary (a turn of the apparent right ascension,
and of the longitude of date). Each line: planet, kind, label, JD (TT) to
1e-6 day, and the elongation there (degrees).
"""

import math
import sys

import ephem
from scipy.optimize import brentq

from apparent_reference import ephem_date  # PyEphem's date of a TT day

# (planet, first day, last day, kinds): the years the test covers.
SPANS = (
    ("mars", "2027-01-01", "2027-12-31", ("opposition", "conjunction", "stationary")),
    ("mars", "2029-01-01", "2029-06-30", ("opposition", "conjunction", "stationary")),
    ("venus", "2026-01-01", "2028-12-31", ("conjunction", "greatest elongation", "stationary")),
    ("mercury", "2027-01-01", "2027-12-31", ("conjunction", "greatest elongation", "stationary")),
    ("jupiter", "2026-01-01", "2028-12-31", ("opposition", "conjunction", "stationary")),
    ("saturn", "2026-01-01", "2028-12-31", ("opposition", "conjunction", "stationary")),
)
STEP_DAYS = 0.5
DERIVATIVE_STEP_DAYS = 0.01


def jd_of(text):
    return ephem.julian_date(ephem.Date(text.replace("-", "/")))


class Sky:
    """The apparent places of a planet and the Sun at TT days."""

    def __init__(self, planet):
        self.body = getattr(ephem, planet.capitalize())()
        self.sun = ephem.Sun()

    def at(self, jd):
        date = ephem_date(jd)
        self.body.compute(date)
        self.sun.compute(date)
        lon = ephem.Ecliptic(ephem.Equatorial(self.body.ra, self.body.dec, epoch=date),
                             epoch=date).lon
        sun_lon = ephem.Ecliptic(ephem.Equatorial(self.sun.ra, self.sun.dec, epoch=date),
                                 epoch=date).lon
        return {"ra": math.degrees(self.body.ra), "lon": math.degrees(lon),
                "ahead": (math.degrees(lon - sun_lon) + 180.0) % 360.0 - 180.0,
                "elong": math.degrees(ephem.separation((self.body.ra, self.body.dec),
                                                       (self.sun.ra, self.sun.dec)))}

    def rate(self, name, jd):
        h = DERIVATIVE_STEP_DAYS
        step = self.at(jd + h)[name] - self.at(jd - h)[name]
        return ((step + 180.0) % 360.0 - 180.0) / (2.0 * h)


def scan(first, last):
    n = int((last - first) / STEP_DAYS)
    return [first + k * STEP_DAYS for k in range(n + 1)]


def crossings(f, days):
    values = [f(t) for t in days]
    for a, b, fa, fb in zip(days, days[1:], values, values[1:]):
        if fa == 0.0 or fa * fb < 0.0 and abs(fa - fb) < 90.0:
            yield brentq(f, a, b, xtol=1e-8), fa, fb


def events(planet, first, last, kinds):
    sky = Sky(planet)
    days = scan(first, last)
    found = []
    if "opposition" in kinds or "conjunction" in kinds:
        for level, kind in ((180.0, "opposition"), (0.0, "conjunction")):
            if kind not in kinds:
                continue
            def off(t, level=level):
                return (sky.at(t)["ahead"] - level + 180.0) % 360.0 - 180.0
            for t, _, _ in crossings(off, days):
                found.append((kind, kind, t))
    if "greatest elongation" in kinds:
        for t, before, _ in crossings(lambda t: sky.rate("elong", t), days):
            if before > 0.0:  # a maximum
                side = "east" if sky.at(t)["ahead"] > 0.0 else "west"
                found.append(("greatest elongation", "greatest elongation " + side, t))
    if "stationary" in kinds:
        for name, what in (("ra", "right ascension"), ("lon", "longitude")):
            for t, before, _ in crossings(lambda t, name=name: sky.rate(name, t), days):
                sense = "retrograde" if before > 0.0 else "direct"
                found.append(("stationary", "stationary in %s, turning %s" % (what, sense), t))
    found.sort(key=lambda event: event[2])
    return [(kind, label, t, sky.at(t)["elong"]) for kind, label, t in found]


def main():
    out = sys.stdout
    out.write("# PyEphem %s (python3-ephem), written by almanac_reference.py beside this file\n"
              % ephem.__version__)
    out.write("# planet | kind | label | jd_tt | elong_deg\n")
    for planet, first, last, kinds in SPANS:
        for kind, label, t, elong in events(planet, jd_of(first), jd_of(last), kinds):
            out.write("%s|%s|%s|%.6f|%.5f\n" % (planet, kind, label, t, elong))


if __name__ == "__main__":
    main()

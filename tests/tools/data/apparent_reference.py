#!/usr/bin/python3
"""Writes apparent_reference.txt: the geocentric places of the planets
that PyEphem computes, for the test of keptab.observed_place against an
independent reference.

    python3 tests/tools/data/apparent_reference.py > tests/tools/data/apparent_reference.txt

The runs are those of keptab-elements --observed PLANET --observer earth
--from FIRST --days 121 (RUNS below); the reference holds every 5th day of
each. Each line: planet, JD (TT), PyEphem's apparent geocentric right
ascension (hours) and declination (degrees) of date (Body.ra, Body.dec,
computed for a date and no observer), and its astrometric ones of J2000
(Body.a_ra, Body.a_dec). PyEphem's dates are UT: it adds its own Delta T
to them before it evaluates its theories, so each TT day is handed to it
as the UT day that its own Delta T takes back to that TT, as
keptab-elements does when it fits the planets' ellipses to PyEphem.
"""

import math
import sys

import ephem

PLANETS = ("mercury", "venus", "mars", "jupiter", "saturn", "uranus", "neptune")
# First days (TT) of the 121-day runs: centred on 1955-05-01, 2011-07-01
# and 2033-10-01.
RUNS = (2435168.5, 2455683.5, 2463811.5)
DAYS = 121
EVERY = 5
_EPHEM_JD_ZERO = 2415020.0


def ephem_date(jd_tt):
    day = jd_tt - _EPHEM_JD_ZERO
    for _ in range(4):
        day = jd_tt - _EPHEM_JD_ZERO - ephem.delta_t(day) / 86400.0
    return ephem.Date(day)


def main():
    out = sys.stdout
    out.write("# PyEphem %s (python3-ephem), written by apparent_reference.py beside this file\n"
              % ephem.__version__)
    out.write("# planet jd_tt ra_apparent_h dec_apparent_deg ra_astrometric_h "
              "dec_astrometric_deg\n")
    for first in RUNS:
        for planet in PLANETS:
            body = getattr(ephem, planet.capitalize())()
            for offset in range(0, DAYS, EVERY):
                jd = first + offset
                body.compute(ephem_date(jd))
                out.write("%s %.1f %.9f %.8f %.9f %.8f\n" % (
                    planet, jd, math.degrees(body.ra) / 15.0, math.degrees(body.dec),
                    math.degrees(body.a_ra) / 15.0, math.degrees(body.a_dec)))


if __name__ == "__main__":
    main()

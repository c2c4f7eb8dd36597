#!/usr/bin/python3
"""Writes planet_reference.txt: directions of planets from the Earth-Moon
barycentre, computed straight from the planetary theories with PyEphem and
ERFA, for the end-to-end test of keptab-elements' osculating planets.

    python3 tests/tools/data/planet_reference.py > tests/tools/data/planet_reference.txt

Each line: planet, JD (TT), ecliptic longitude and latitude (degrees, J2000
ecliptic and equinox), geometric (both bodies at the same instant, no light
time, no aberration). The planet is PyEphem's (heliocentric, ecliptic of
date, turned to J2000 by ERFA's IAU 2006 precession), the barycentre ERFA's
epv00 Earth plus moon98 Moon over 1 + 81.30056.
"""

import math
import warnings

import numpy as np
import ephem
import erfa

# The J2000 ecliptic: the equator of J2000 turned by 84381.448 arcseconds.
EPS = math.radians(84381.448 / 3600.0)
TO_ECLIPTIC = np.array([[1.0, 0.0, 0.0],
                        [0.0, math.cos(EPS), math.sin(EPS)],
                        [0.0, -math.sin(EPS), math.cos(EPS)]])

# (planet, middle day of a 121-day run): the first, middle and last day.
RUNS = (("mercury", 2466154.5), ("venus", 2461192.5), ("mars", 2415020.5),
        ("jupiter", 2461192.5), ("saturn", 2466154.5), ("uranus", 2415020.5),
        ("neptune", 2461192.5))


def planet(name, jd_tt):
    body = getattr(ephem, name.capitalize())()
    # PyEphem's dates are UT: it adds its own Delta T before the theory.
    day = jd_tt - 2415020.0
    for _ in range(4):
        day = jd_tt - 2415020.0 - ephem.delta_t(day) / 86400.0
    body.compute(ephem.Date(day))
    lon, lat, r = float(body.hlon), float(body.hlat), float(body.sun_distance)
    of_date = r * np.array([math.cos(lat) * math.cos(lon), math.cos(lat) * math.sin(lon),
                            math.sin(lat)])
    return TO_ECLIPTIC @ (erfa.ecm06(jd_tt, 0.0).T @ of_date)


def barycentre(jd_tt):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        earth, _ = erfa.epv00(jd_tt, 0.0)
        moon = erfa.moon98(jd_tt, 0.0)
    return TO_ECLIPTIC @ (earth["p"] + moon["p"] / (1.0 + 81.30056))


def main():
    print("# planet JD(TT) ecliptic-longitude ecliptic-latitude (degrees, J2000, "
          "geometric, from the Earth-Moon barycentre)")
    for name, middle in RUNS:
        for jd in (middle - 60.0, middle, middle + 60.0):
            d = planet(name, jd) - barycentre(jd)
            lon = math.degrees(math.atan2(d[1], d[0])) % 360.0
            lat = math.degrees(math.asin(d[2] / math.sqrt(d @ d)))
            print("%s %.1f %.9f %.9f" % (name, jd, lon, lat))


if __name__ == "__main__":
    main()

"""Planets from a planetary theory: the osculating ellipse of a day, and how
far such an ellipse strays from the theory over a run.

The theory is PyEphem's for the planets (VSOP87 for Mercury to Mars,
Chapront's 1995 series for Jupiter to Pluto) and ERFA's for the Earth-Moon
barycentre (epv00 for the Earth, moon98 for the Moon), the most accurate of
the two packages body by body: bench/planet-theories measures both against
the JPL DE405 ephemeris. Positions and velocities are heliocentric, in the
ecliptic and equinox of J2000 (the equator of J2000 turned by the obliquity
84381.448 arcseconds, the one keptab turns back by), the days are TT.

PyEphem gives the heliocentric longitude, latitude and distance for the
ecliptic and equinox of the day, as single-precision numbers and without a
velocity. They are turned to J2000 with the IAU 2006 precession (ERFA's
ecm06), and the state of a day is the one whose two-body motion best fits
the positions of the days around it (see FIT_HALF_DAYS).
"""

import math
import warnings

# numpy, PyEphem and ERFA are imported where a function first needs them:
# the mean elements of keptab.sources need none of them.
_LIBRARIES = ("numpy", "ephem", "erfa")


def _missing():
    """Why the theory's libraries cannot be imported, or None."""
    import keptab.cli
    try:
        with keptab.cli.ending_at_once():
            for name in _LIBRARIES:
                __import__(name)
    except ImportError as error:
        keptab.cli.raise_if_interrupted()
        return "%s (Debian: python3-numpy, python3-ephem, python3-erfa)" % error
    return None


def _missing_once():
    if "MISSING" not in globals():
        globals()["MISSING"] = _missing()
    return globals()["MISSING"]


def __getattr__(name):
    # MISSING: why the theory cannot be used (None when it can), found
    # the first time it is asked for; GAUSS_K, the Gaussian constant.
    if name == "MISSING":
        return _missing_once()
    if name == "GAUSS_K":  # keptab.twobody's, which needs numpy
        from keptab.twobody import GAUSS_K
        return GAUSS_K
    raise AttributeError("module %r has no attribute %r" % (__name__, name))

OBLIQUITY_ARCSEC = 84381.448
# Earth/Moon mass ratio of DE405, to which epv00 is fitted.
EARTH_MOON_RATIO = 81.30056
# Middle days (JD, TT) the theory is used for: years -3000 to 4999. Within
# them PyEphem and ERFA's plan94 agree to minutes of arc; further out
# PyEphem's series give no orbit at all (a Jupiter 10^10 AU from the Sun).
FIRST_DAY = 625307.5   # -3000-01-01
END_DAY = 3547272.5    # 5000-01-01

THEORY = {
    "mercury": "VSOP87 (PyEphem)", "venus": "VSOP87 (PyEphem)", "mars": "VSOP87 (PyEphem)",
    "jupiter": "Chapront 1995 (PyEphem)", "saturn": "Chapront 1995 (PyEphem)",
    "uranus": "Chapront 1995 (PyEphem)", "neptune": "Chapront 1995 (PyEphem)",
    "pluto": "Chapront 1995 (PyEphem)", "earth": "ERFA epv00 + moon98",
}

# PyEphem's series are cut short: their positions wander from the full
# theory by some hundred kilometres over days, and their day-to-day motion
# by parts in 10^5. The state of a day is therefore fitted to the positions
# of FIT_POINTS days spread evenly over FIT_HALF_DAYS each side: two-body
# motion from the state plus a quadratic in time for the perturbations.
# Against DE405's velocities this comes within 1.8e-6 for Mercury, where
# the slope of PyEphem's positions through the day is up to 9e-6 off
# (bench/planet-theories).
FIT_HALF_DAYS = 30.0
FIT_POINTS = 121
FIT_ROUNDS = 4

_C, _S = math.cos(math.radians(OBLIQUITY_ARCSEC / 3600.0)), \
    math.sin(math.radians(OBLIQUITY_ARCSEC / 3600.0))
# Equatorial J2000 axes to ecliptic J2000 axes.
EQUATOR_TO_ECLIPTIC = ((1.0, 0.0, 0.0), (0.0, _C, _S), (0.0, -_S, _C))
_EPHEM_JD_ZERO = 2415020.0  # PyEphem's day 0, 1899-12-31T12:00


class TheoryError(Exception):
    """A day the theory does not cover, or the packages missing."""


def _ready():
    missing = _missing_once()
    if missing:
        raise TheoryError("the planetary theory needs %s" % missing)


def covers(jd):
    return FIRST_DAY <= jd < END_DAY


def _ephem_day(jd_tt):
    """PyEphem's day (UT, from its day 0) of a TT day: PyEphem adds its own
    Delta T to the day it is given before it evaluates the theory."""
    import ephem
    day = jd_tt - _EPHEM_JD_ZERO
    for _ in range(4):
        day = jd_tt - _EPHEM_JD_ZERO - ephem.delta_t(day) / 86400.0
    return day


_EPHEM_BODIES = {"mercury": "Mercury", "venus": "Venus", "mars": "Mars",
                 "jupiter": "Jupiter", "saturn": "Saturn", "uranus": "Uranus",
                 "neptune": "Neptune", "pluto": "Pluto"}


def positions(key, jd_tt):
    """Heliocentric positions (AU, J2000 ecliptic; shape (N, 3)) of a planet
    for the TT days of the array jd_tt."""
    _ready()
    import erfa
    import ephem
    import numpy as np
    jd_tt = np.atleast_1d(np.asarray(jd_tt, dtype=float))
    if key == "earth":
        return _barycentre(jd_tt)[0]
    body = getattr(ephem, _EPHEM_BODIES[key])()
    of_date = np.empty((len(jd_tt), 3))
    for row, jd in enumerate(jd_tt):
        body.compute(ephem.Date(_ephem_day(jd)))
        lon, lat, r = float(body.hlon), float(body.hlat), float(body.sun_distance)
        of_date[row] = (r * math.cos(lat) * math.cos(lon), r * math.cos(lat) * math.sin(lon),
                        r * math.sin(lat))
    # ecm06: equatorial (GCRS) to ecliptic of date; its transpose back.
    to_ecliptic_of_date = erfa.ecm06(jd_tt, 0.0)
    equatorial = np.einsum("nji,nj->ni", to_ecliptic_of_date, of_date)
    return equatorial @ np.array(EQUATOR_TO_ECLIPTIC).T


def _barycentre(jd_tt):
    """Heliocentric position and velocity of the Earth-Moon barycentre,
    J2000 ecliptic: ERFA's Earth plus its Moon over 1 + EARTH_MOON_RATIO."""
    import erfa
    import numpy as np
    with warnings.catch_warnings():
        # ERFA warns of days outside 1900-2100, where epv00 is less precise.
        warnings.simplefilter("ignore")
        earth, _ = erfa.epv00(jd_tt, 0.0)
        moon = erfa.moon98(jd_tt, 0.0)
    return tuple((earth[k] + moon[k] / (1.0 + EARTH_MOON_RATIO)) @ np.array(EQUATOR_TO_ECLIPTIC).T
                 for k in ("p", "v"))


def state(key, jd_tt, mass=0.0):
    """Heliocentric position (AU) and velocity (AU/day) of a planet at a TT
    day, J2000 ecliptic; the mass (solar masses) is that of the two-body
    motion the state is fitted with."""
    if not covers(jd_tt):
        raise TheoryError("the planetary theory is used for days in the years -3000 to "
                          "4999 only")
    _ready()
    if key == "earth":
        return _barycentre(jd_tt)
    return fitted_state(positions, key, jd_tt, mass)


def fitted_state(positions_of, key, jd_tt, mass, half_days=FIT_HALF_DAYS, points=FIT_POINTS):
    """The state at jd_tt whose two-body motion, plus a quadratic in time,
    best fits positions_of(key, days) over jd_tt +- half_days (least squares,
    Gauss-Newton), with GM = k^2 (1 + mass)."""
    import numpy as np
    offsets = np.linspace(-half_days, half_days, points)
    days = jd_tt + offsets
    target = positions_of(key, days)
    tau2 = (offsets / half_days) ** 2
    # Start from the polynomial's own value and slope at the day.
    start = np.polynomial.polynomial.polyfit(offsets / half_days, target, 6)
    x = np.concatenate([start[0], start[1] / half_days])
    quadratic = np.zeros(3)
    steps = np.array([1e-8] * 3 + [1e-10] * 3)
    columns = np.zeros((3 * points, 9))
    for axis in range(3):
        columns[axis::3, 6 + axis] = tau2
    for _ in range(FIT_ROUNDS):
        base = _two_body(x, mass, jd_tt, days)
        residual = (target - base - quadratic * tau2[:, None]).ravel()
        for j in range(6):
            moved = x.copy()
            moved[j] += steps[j]
            columns[:, j] = ((_two_body(moved, mass, jd_tt, days) - base) / steps[j]).ravel()
        change = np.linalg.lstsq(columns, residual, rcond=None)[0]
        x = x + change[:6]
        quadratic = quadratic + change[6:]
    return x[:3], x[3:]


def _two_body(x, mass, jd_tt, days):
    values = elements_of_state(x[:3], x[3:], mass)
    values["epoch"] = jd_tt
    return ellipse_positions(values, days)


def ellipse_positions(values, days):
    """Heliocentric positions (AU, shape (N, 3)) on the ellipse of the eight
    elements (angles in degrees) for the days: keptab.twobody.positions."""
    import keptab.twobody
    return keptab.twobody.positions(values, days)


def elements_of_state(position, velocity, mass):
    """The eight elements keptab reads (a AU, e, incl, argperi, node, m0 in
    degrees, epoch left to the caller, mass) of a heliocentric state, with
    GM = k^2 (1 + mass), so that keptab's mean motion (1 + mass)^0.5 k / a^1.5
    is the ellipse's own."""
    from keptab.twobody import GAUSS_K
    import numpy as np
    gm = GAUSS_K * GAUSS_K * (1.0 + mass)
    r_vec = np.asarray(position, dtype=float)
    v_vec = np.asarray(velocity, dtype=float)
    r = math.sqrt(r_vec @ r_vec)
    a = 1.0 / (2.0 / r - (v_vec @ v_vec) / gm)
    h = np.cross(r_vec, v_vec)
    e_vec = np.cross(v_vec, h) / gm - r_vec / r
    e = math.sqrt(e_vec @ e_vec)
    incl = math.atan2(math.hypot(h[0], h[1]), h[2])
    node = math.atan2(h[0], -h[1])
    node_dir = np.array([math.cos(node), math.sin(node), 0.0])
    across = np.cross(h / math.sqrt(h @ h), node_dir)  # 90 degrees on in the plane
    argperi = math.atan2(e_vec @ across, e_vec @ node_dir)
    peri_dir = e_vec / e
    beyond = np.cross(h / math.sqrt(h @ h), peri_dir)
    nu = math.atan2(r_vec @ beyond, r_vec @ peri_dir)
    ecc_anomaly = 2.0 * math.atan2(math.sqrt(1.0 - e) * math.sin(nu / 2.0),
                                   math.sqrt(1.0 + e) * math.cos(nu / 2.0))
    m0 = ecc_anomaly - e * math.sin(ecc_anomaly)
    return {"a": a, "e": e, "incl": math.degrees(incl), "argperi": _degrees(argperi),
            "node": _degrees(node), "m0": _degrees(m0), "mass": mass}


def _degrees(angle):
    reduced = math.degrees(angle) % 360.0
    return 0.0 if reduced >= 360.0 else reduced


def osculating_elements(key, jd_tt, mass):
    """The eight elements of the osculating ellipse of a planet at a TT day,
    its epoch that day."""
    values = elements_of_state(*state(key, jd_tt, mass), mass)
    values["epoch"] = jd_tt
    return values


# How far a run's table strays from the theory: the worst angle (arcseconds)
# between a planet's direction from the Earth-Moon barycentre on the
# osculating ellipses of the run's middle day (the planet's and the
# barycentre's) and in the theory, for runs of DRIFT_RUN_DAYS days centred on
# middle days every 173 days from 1900 to 2100; for earth, the barycentre's
# own direction from the Sun. Measured by bench/planet-limits drift. The
# floor of about 1 arcsecond for Jupiter to Pluto is PyEphem's: their
# positions step by that much a week either side of 2000-01-01.
DRIFT_RUN_DAYS = (31, 61, 121, 183, 245, 365, 548, 731, 1096, 1461, 2557, 3653)
DRIFT = {
    "mercury": (0.39, 1.5, 6.7, 17, 29, 65, 130, 130, 130, 250, 310, 470),
    "venus": (0.39, 1.8, 6.5, 22, 43, 130, 220, 230, 240, 640, 910, 1200),
    "mars": (0.26, 1.3, 7.5, 23, 53, 110, 310, 390, 690, 780, 1600, 2200),
    "jupiter": (0.98, 0.99, 1.1, 2.6, 4.8, 9.5, 13, 18, 31, 49, 170, 430),
    "saturn": (0.96, 1.1, 1.1, 1.9, 3.7, 7.4, 19, 20, 45, 71, 290, 750),
    "uranus": (0.89, 1, 1, 1.2, 1.9, 4.2, 8.4, 10, 22, 36, 97, 190),
    "neptune": (0.82, 1.1, 1.1, 1.1, 1.5, 2.5, 5.1, 7.2, 14, 23, 63, 120),
    "pluto": (0.89, 1.1, 1.1, 1.1, 1.1, 2.3, 4.8, 6.4, 14, 23, 65, 120),
    "earth": (0.17, 0.78, 3.6, 11, 20, 46, 75, 75, 79, 130, 190, 270),
}

# The same for the published mean elements evaluated at the first day:
# runs of one year and of ten years starting every 97 days over
# 1800-2050. Measured by bench/planet-limits mean.
MEAN_ACCURACY = {
    "mercury": (56, 309), "venus": (109, 327), "mars": (221, 509), "jupiter": (597, 731),
    "saturn": (830, 830), "uranus": (126, 201), "neptune": (66, 110), "pluto": (63, 128),
    "earth": (40, 191),
}


def expected_drift(key, days):
    """(arcseconds, run length of the table entry) for a run of this many
    days: the entry of the shortest measured run at least as long, or the
    longest entry and None beyond it."""
    row = DRIFT[key]
    for length, arcsec in zip(DRIFT_RUN_DAYS, row):
        if days <= length:
            return arcsec, length
    return row[-1], None


# The theory's own distance from the sky: PyEphem's series against JPL's
# DE405 over 1961-2055 (bench/planet-theories): 0.4 to 3 arcseconds for
# Mercury to Neptune, 15 for Pluto, more outside those years; ERFA's
# barycentre within 0.02.
THEORY_ERROR = {"mercury": 3.0, "venus": 3.0, "mars": 3.0, "jupiter": 3.0, "saturn": 3.0,
                "uranus": 3.0, "neptune": 3.0, "pluto": 15.0, "earth": 0.02}
THEORY_ERROR_YEARS = "1961-2055"
# Days of a run the drift is measured on, evenly spread, both ends kept:
# the drift grows smoothly from the osculating day, and a planet's
# distance from the observer changes over weeks.
DRIFT_SAMPLES = 241


def run_drift(key, values, first_day, days, observer_values=None, observer_key=None):
    """The worst angle (arcseconds) over a run's days between where the
    ellipse of values and the theory put planet key: its direction from
    the observer of observer_values (on the observer's ellipse and, for a
    planet observer_key, in the theory too), or without an observer its
    direction from the Sun; sampled on DRIFT_SAMPLES days. None when the
    theory covers none of them."""
    _ready()
    import numpy as np
    sample = np.unique(np.round(np.linspace(first_day, first_day + days - 1,
                                            min(days, DRIFT_SAMPLES))))
    sample = sample[(sample >= FIRST_DAY) & (sample < END_DAY)]
    if not len(sample):
        return None
    ours, theirs = ellipse_positions(values, sample), positions(key, sample)
    if observer_values is not None:
        seen_from = ellipse_positions(observer_values, sample)
        ours = ours - seen_from
        if observer_key is not None:
            theirs = theirs - positions(observer_key, sample)
        else:
            theirs = theirs - seen_from
    across = np.linalg.norm(np.cross(ours, theirs), axis=1)
    angle = np.degrees(np.arctan2(across, np.sum(ours * theirs, axis=1))) * 3600.0
    return float(angle.max())

"""Two-body motion on the ellipse of keptab's eight elements, vectorised
with numpy: the tools' one propagator, and the Gaussian constant.

keptab's mean motion is (1 + mass)^0.5 k / a^1.5 (k the Gaussian constant,
a in AU, days), its angles degrees. Kepler's equation is solved here to
convergence, unlike keptab's fixed 100 steps (keptab-read-elements reports
where those fall short). skyfield's keplerlib solves it for one angle at a
time and refuses an inclination below 0 (the Earth's J2000 mean elements
have one), so the solution is written here.
"""

import math

GAUSS_K = 0.01720209895
NEWTON_STEPS = 50
ELEMENT_NAMES = ("a", "e", "incl", "argperi", "node", "m0", "epoch", "mass")
# Beyond this aphelion distance (AU) the squares of the coordinates that
# keptab's distances sum overflow: its rows' distances are inf and their
# angles mean nothing.
LARGEST_APHELION_AU = 1e150


def mean_motion(elements):
    """keptab's mean motion, radians a day: (1 + mass)^0.5 k / a^1.5; not
    a number where it has none (1 + mass below 0, a below 0, overflow)."""
    a, mass = elements["a"], elements["mass"]
    if not (a > 0.0 and 1.0 + mass >= 0.0):
        return math.nan
    try:
        power = a ** 1.5
    except OverflowError:
        power = math.inf
    return math.sqrt(1.0 + mass) * GAUSS_K / power if power > 0.0 else math.inf


def placing_fault(elements, days=()):
    """Why a body of the eight elements cannot be placed on an ellipse as
    keptab places it, in a few words, or None: a value that is not a
    finite number, e of 1 or more, a of 0 or less, 1 + mass of 0 or less,
    an a too small or too large for a finite mean motion and finite
    distances, or a mean anomaly that is no finite number on one of days
    (the first and last of a run, say)."""
    for key in ELEMENT_NAMES:
        if not math.isfinite(elements[key]):
            return "%s is %r, not a finite number" % (key, elements[key])
    a, e, mass = elements["a"], elements["e"], elements["mass"]
    if e >= 1.0:
        return "e is %r, 1 or more" % e
    if a <= 0.0:
        return "a is %r AU, not positive" % a
    if 1.0 + mass <= 0.0:
        return "mass is %r solar masses, 1 + mass not positive" % mass
    if not a * (1.0 + abs(e)) <= LARGEST_APHELION_AU:
        return "a is %r AU, too large: distances beyond %g AU overflow" % (
            a, LARGEST_APHELION_AU)
    n = mean_motion(elements)
    if not (math.isfinite(n) and n > 0.0):
        return "a is %r AU, too small for a finite mean motion" % a
    for day in days:
        if not math.isfinite(math.radians(elements["m0"]) + n * (day - elements["epoch"])):
            return ("a is %r AU, too small for a finite mean anomaly on day %r"
                    % (a, day))
    return None


def eccentric_anomaly(e, mean):
    """The root E of E - e sin E = mean (radians, an array), 0 <= e < 1:
    Newton's method from E = mean, and where it has not settled (an e near
    1), bisection of the bracket [mean - e, mean + e], where E - e sin E
    grows."""
    import numpy as np
    ecc = mean.copy()
    for _ in range(NEWTON_STEPS):
        ecc = ecc - (ecc - e * np.sin(ecc) - mean) / (1.0 - e * np.cos(ecc))
    off = ~(np.abs(ecc - e * np.sin(ecc) - mean) <= 1e-14 * np.maximum(1.0, np.abs(mean)))
    if off.any() and 0.0 <= e < 1.0:
        low, high = mean[off] - e, mean[off] + e
        for _ in range(200):
            middle = 0.5 * (low + high)
            if not np.any((middle != low) & (middle != high)):
                break
            below = middle - e * np.sin(middle) < mean[off]
            low = np.where(below, middle, low)
            high = np.where(below, high, middle)
        ecc[off] = 0.5 * (low + high)
    return ecc


def positions(elements, days):
    """Heliocentric ecliptic positions (AU, shape (N, 3)) on the ellipse of
    the eight elements (a dict: a, e, incl, argperi, node, m0, epoch,
    mass) for the days, with keptab's mean motion and orientation; not a
    number where the elements place the body on no ellipse
    (placing_fault)."""
    import numpy as np
    days = np.atleast_1d(np.asarray(days, dtype=float))
    if placing_fault(elements):
        return np.full((len(days), 3), np.nan)
    e = elements["e"]
    n = mean_motion(elements)
    mean = np.radians(elements["m0"]) + n * (days - elements["epoch"])
    ecc = eccentric_anomaly(e, mean)
    x = elements["a"] * (np.cos(ecc) - e)
    y = elements["a"] * math.sqrt(1.0 - e * e) * np.sin(ecc)
    w, i, node = (math.radians(elements[k]) for k in ("argperi", "incl", "node"))
    xa, ya = math.cos(w) * x - math.sin(w) * y, math.sin(w) * x + math.cos(w) * y
    yb, zb = math.cos(i) * ya, math.sin(i) * ya
    return np.stack([math.cos(node) * xa - math.sin(node) * yb,
                     math.sin(node) * xa + math.cos(node) * yb, zb], axis=-1)

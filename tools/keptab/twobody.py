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

import numpy as np

GAUSS_K = 0.01720209895
NEWTON_STEPS = 50


def eccentric_anomaly(e, mean):
    """The root E of E - e sin E = mean (radians, an array), 0 <= e < 1:
    Newton's method from E = mean, and where it has not settled (an e near
    1), bisection of the bracket [mean - e, mean + e], where E - e sin E
    grows."""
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
    mass) for the days, with keptab's mean motion and orientation."""
    days = np.atleast_1d(np.asarray(days, dtype=float))
    e = elements["e"]
    n = math.sqrt(1.0 + elements["mass"]) * GAUSS_K / elements["a"] ** 1.5
    mean = np.radians(elements["m0"]) + n * (days - elements["epoch"])
    ecc = eccentric_anomaly(e, mean)
    x = elements["a"] * (np.cos(ecc) - e)
    y = elements["a"] * math.sqrt(1.0 - e * e) * np.sin(ecc)
    w, i, node = (math.radians(elements[k]) for k in ("argperi", "incl", "node"))
    xa, ya = math.cos(w) * x - math.sin(w) * y, math.sin(w) * x + math.cos(w) * y
    yb, zb = math.cos(i) * ya, math.sin(i) * ya
    return np.stack([math.cos(node) * xa - math.sin(node) * yb,
                     math.sin(node) * xa + math.cos(node) * yb, zb], axis=-1)

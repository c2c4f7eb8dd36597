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


class Ellipse:
    """A body on the ellipse of its eight elements (a dict: a, e, incl,
    argperi, node, m0, epoch, mass), with keptab's mean motion and
    orientation.

    positions(days, start=None) -> (N, 3) heliocentric ecliptic positions
        (AU) and the eccentric anomalies; start, the eccentric anomalies
        of nearby instants (light-time rounds), begins Newton's method a
        step or two from the root instead of at the mean anomaly.
    states(days) -> (N, 3) positions (AU) and velocities (AU/day).
    """

    def __init__(self, elements):
        self.e, self.a = elements["e"], elements["a"]
        self.n = math.sqrt(1.0 + elements["mass"]) * GAUSS_K / self.a ** 1.5
        self.m0, self.epoch = math.radians(elements["m0"]), elements["epoch"]
        w, i, node = (math.radians(elements[k]) for k in ("argperi", "incl", "node"))
        self._angles = (math.cos(w), math.sin(w), math.cos(i), math.sin(i), math.cos(node),
                        math.sin(node))

    def _mean(self, days):
        return self.m0 + self.n * (days - self.epoch)

    def _eccentric(self, days, start):
        mean = self._mean(days)
        if start is None:
            return eccentric_anomaly(self.e, mean)
        e = self.e
        # The start's own turn, so that it is near the mean anomaly.
        ecc = start - 2.0 * math.pi * np.rint((start - e * np.sin(start) - mean) / (2.0 * math.pi))
        for _ in range(NEWTON_STEPS):
            step = (ecc - e * np.sin(ecc) - mean) / (1.0 - e * np.cos(ecc))
            ecc = ecc - step
            if not np.any(np.abs(step) > 1e-15):
                break
        return ecc

    def _turned(self, x, y):
        """The orbit's plane coordinates turned to the ecliptic."""
        cw, sw, ci, si, cn, sn = self._angles
        xa, ya = cw * x - sw * y, sw * x + cw * y
        yb, zb = ci * ya, si * ya
        return np.stack([cn * xa - sn * yb, sn * xa + cn * yb, zb], axis=-1)

    def positions(self, days, start=None):
        days = np.atleast_1d(np.asarray(days, dtype=float))
        ecc = self._eccentric(days, start)
        e = self.e
        x = self.a * (np.cos(ecc) - e)
        y = self.a * math.sqrt(1.0 - e * e) * np.sin(ecc)
        return self._turned(x, y), ecc

    def states(self, days):
        days = np.atleast_1d(np.asarray(days, dtype=float))
        ecc = self._eccentric(days, None)
        e, cos, sin = self.e, np.cos(ecc), np.sin(ecc)
        b = self.a * math.sqrt(1.0 - e * e)
        rate = self.n / (1.0 - e * cos)
        return (self._turned(self.a * (cos - e), b * sin),
                self._turned(-self.a * sin * rate, b * cos * rate))


def positions(elements, days):
    """Heliocentric ecliptic positions (AU, shape (N, 3)) on the ellipse of
    the eight elements for the days."""
    return Ellipse(elements).positions(days)[0]

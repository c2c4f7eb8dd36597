"""Two-body motion on the ellipse of keptab's eight elements, vectorised
with numpy: the tools' one propagator, the Gaussian constant, and what
keptab cannot place on an ellipse. numpy is imported where it is used:
keptab-elements checks its elements without it.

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
# A Newton step this small leaves the root within rounding of where the
# next would put it (the steps shrink quadratically).
STEP_TOLERANCE = 1e-12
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


def _newton(e, mean, ecc):
    """Newton's method for E - e sin E = mean from ecc (arrays), each
    element stepped until its own step is below STEP_TOLERANCE: a day's
    solution does not depend on the others solved with it."""
    import numpy as np
    ecc = ecc.copy()
    todo = np.arange(len(mean))
    for _ in range(NEWTON_STEPS):
        near, m = ecc[todo], mean[todo]
        step = (near - e * np.sin(near) - m) / (1.0 - e * np.cos(near))
        ecc[todo] = near - step
        todo = todo[np.abs(step) > STEP_TOLERANCE]
        if not todo.size:
            break
    return ecc


def _reduced_root(e, mean):
    """The root E of E - e sin E = mean for mean in [-pi, pi]: Newton's
    method from mean + e sin mean, and where it has not settled (an e near
    1), bisection of the bracket [mean - e, mean + e], where E - e sin E
    grows."""
    import numpy as np
    ecc = _newton(e, mean, mean + e * np.sin(mean))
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


def _turns(angle):
    """The whole turns (radians) nearest the angles."""
    import numpy as np
    return (2.0 * math.pi) * np.rint(angle / (2.0 * math.pi))


def eccentric_anomaly(e, mean):
    """The root E of E - e sin E = mean (radians, an array), 0 <= e < 1,
    in the turn of mean: solved for mean brought within half a turn of 0,
    where the arithmetic keeps its precision however many turns a run
    makes."""
    turn = _turns(mean)
    return _reduced_root(e, mean - turn) + turn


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
        self.n = mean_motion(elements)
        self.m0, self.epoch = math.radians(elements["m0"]), elements["epoch"]
        w, i, node = (math.radians(elements[k]) for k in ("argperi", "incl", "node"))
        self._angles = (math.cos(w), math.sin(w), math.cos(i), math.sin(i), math.cos(node),
                        math.sin(node))

    def _mean(self, days):
        return self.m0 + self.n * (days - self.epoch)

    def _eccentric(self, days, start):
        """The eccentric anomalies of the days, brought within half a turn
        of 0 with their mean anomalies (only their sines and cosines are
        used)."""
        import numpy as np
        mean = self._mean(days)
        mean = mean - _turns(mean)
        if start is None:
            return _reduced_root(self.e, mean)
        # The start in the turn of the mean anomaly.
        start = start - _turns(start - self.e * np.sin(start) - mean)
        return _newton(self.e, mean, start)

    def _turned(self, x, y):
        """The orbit's plane coordinates turned to the ecliptic."""
        import numpy as np
        cw, sw, ci, si, cn, sn = self._angles
        xa, ya = cw * x - sw * y, sw * x + cw * y
        yb, zb = ci * ya, si * ya
        return np.stack([cn * xa - sn * yb, sn * xa + cn * yb, zb], axis=-1)

    def positions(self, days, start=None):
        import numpy as np
        days = np.atleast_1d(np.asarray(days, dtype=float))
        ecc = self._eccentric(days, start)
        e = self.e
        x = self.a * (np.cos(ecc) - e)
        y = self.a * math.sqrt(1.0 - e * e) * np.sin(ecc)
        return self._turned(x, y), ecc

    def states(self, days):
        import numpy as np
        days = np.atleast_1d(np.asarray(days, dtype=float))
        ecc = self._eccentric(days, None)
        e, cos, sin = self.e, np.cos(ecc), np.sin(ecc)
        b = self.a * math.sqrt(1.0 - e * e)
        rate = self.n / (1.0 - e * cos)
        return (self._turned(self.a * (cos - e), b * sin),
                self._turned(-self.a * sin * rate, b * cos * rate))


def positions(elements, days):
    """Heliocentric ecliptic positions (AU, shape (N, 3)) on the ellipse of
    the eight elements for the days; not a number where the elements place
    the body on no ellipse (placing_fault)."""
    if placing_fault(elements):
        import numpy as np
        return np.full((len(np.atleast_1d(days)), 3), np.nan)
    return Ellipse(elements).positions(days)[0]

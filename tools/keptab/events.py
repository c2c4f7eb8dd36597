"""The events of one run of keptab's table, timed between the daily rows.

    find_events(columns, magnitude=None, constellation=None,
                constellation_at=None) -> [Event, ...] in time order
    events_of_pieces(pieces, constellation_at=None) -> the same, one by
                one, for a run that comes in pieces (millions of rows)

columns maps the names of the table's fields (day, ra_hours, dec_deg,
ecl_lon_deg, ecl_lat_deg, sun_dist, obs_dist, elong_deg, phase_deg; the
names sun_dist_au and obs_dist_au serve too) to numpy arrays of one run,
NaN where a field holds no number; an object with column(name), such as
keptab.table's Table of one run, serves as well. magnitude is an array of
the apparent magnitude on the same rows, constellation an array of IAU
abbreviations ("" or None where unknown), and constellation_at a function
(ra_hours, dec_deg, jd) -> abbreviations that times each entry into a
constellation to the minute (without it an entry is given at the first row
inside the new constellation). Where constellation_at has an attribute
cells(ra_hours, dec_deg) -> (ra, dec, cell), as keptab.sky.constellation
has, the minutes are looked up every ENTRY_SAMPLE_MINUTES and every minute
only where the cell may change (see _constellation_entries).

Event fields: kind, label, jd_tt, elong_deg, sun_dist_au, obs_dist_au,
magnitude (NaN when not known), jd_ut (through Skyfield's built-in Delta T,
None when Skyfield cannot be imported), side ("east", "west" or None) and
detail. The kinds, their labels and details:

    opposition, conjunction   "opposition in longitude", "inferior
                              conjunction in elongation", ...; detail
                              "longitude" or "elongation"
    greatest elongation       "greatest elongation east" (or west)
    least elongation          a least elongation that is no conjunction
    quadrature                elongation 90 degrees, east or west
    dichotomy                 phase angle 90 degrees (a body inside the
                              observer's orbit seen half lit)
    stationary                "stationary in right ascension, turning
                              retrograde", "... in longitude, turning
                              direct"; detail "right ascension"/"longitude"
    closest                   least distance from the observer
    perihelion, aphelion      least and greatest distance from the Sun
    brightest                 a least magnitude, 0.1 magnitude below the
                              faintest point on each side before the next
                              brighter one
    constellation             "enters Gem"; detail the abbreviation

Times. An extremum of a column is found where its daily differences change
sign; the time is the root of the derivative of the interpolating
polynomial through the five rows around it (fitted as numpy.polynomial
fits one, all the windows of a run at once). Where the
column's printed resolution leaves those rows nearly flat (fewer than 100
steps of the last printed digit apart, Jupiter's distance from the Sun at
perihelion, say), the window widens, up to 30 rows on each side, and the
polynomial is the least-squares quartic through its rows. A crossing of a
level (elongation or phase angle 90 degrees) is the root of the cubic
through the two rows on each side. The values at an event come from the
cubic through the four rows around its time. An event needs rows on both
of its sides: none is reported at the first or last row of the run or next
to a row without a number.

The Sun's longitude as seen from the observer. The table holds the body's
longitude L and latitude B and its elongation E, not the Sun's longitude.
With the observer in the ecliptic (the Earth's orbit is inclined by a few
thousandths of a degree to it), the Sun has latitude zero as seen from it,
and the spherical triangle body, Sun, ecliptic pole gives
cos E = cos B cos(L - Ls): g = arccos(cos E / cos B) is the difference in
longitude without its sign, and the Sun's longitude one of the two mirror
images Ls = L - g and L + g. One row cannot tell them apart (the mirror of
the whole configuration in the plane through the body and the ecliptic's
pole gives the same row), the run can: the Sun's longitude moves steadily
eastward, its mirror image with the body's motion. The image keeps to one
branch between two turns of g (the sign changes only where g passes 0 or
180 degrees, where it turns); at each turn the branch is the one nearest
the Sun's longitude carried on from the two rows before. Of the two tracks
this builds, one from each branch, the Sun's is the one with R^2 dLs/dt
positive and the more nearly constant (Kepler's second law; R, the
observer's distance from the Sun, is the third side of the triangle Sun,
body, observer from the two distances and the phase angle). The
conjunctions (oppositions) in longitude are where L - Ls passes 0 (180)
degrees; there arccos is steep and the Sun's longitude from one row rests
on few digits, so it is taken from the least-squares quadratic through
the rows within six days, each weighted by the sine of its difference in
longitude. The side of the Sun (east: the body's longitude ahead of the
Sun's, the evening sky) is the sign of sin(L - Ls); it is None on a stretch
of rows where neither track moves eastward.

A maximum of elongation is an opposition in elongation only when it lies
within 20 degrees of 180 (no planet stands farther from the ecliptic at
opposition), the longitude passes opposition in the same swing (between
the neighbouring minima of elongation) and, at the maximum, the body
stands off the point opposite the Sun mostly in latitude (its longitude
within a third of that offset from opposition); otherwise it is a
greatest elongation, however near 180 degrees: Halley's comet at 149.7
degrees in April 1986 passes opposition in longitude nine hours before,
and that is listed as the opposition. Likewise a minimum is a conjunction
in elongation only within 20 degrees of the Sun, the longitude passing
conjunction in its swing and the body then standing north or south of the
Sun in the same sense. A conjunction of a
body inside the observer's orbit is inferior when the body is nearer to
the observer than the Sun is, superior when farther.
"""

import collections
import math

import numpy as np
from numpy.polynomial import polynomial

Event = collections.namedtuple(
    "Event", ("kind", "label", "jd_tt", "elong_deg", "sun_dist_au", "obs_dist_au",
              "magnitude", "jd_ut", "side", "detail"),
    defaults=(None, None, None))

# How each family of events is shown: one family for each kind, and two
# for the stations (in longitude, in right ascension). legend: its entry
# in a legend; marker, colour, size: its matplotlib marker; panel and
# column: the panel of keptab-plot it is marked on and the column its
# marker sits on (None: on the sky track); priority: the order its labels
# are placed in, lowest first, so that what a reader looks for first gets
# the room first; on_track: marked on the sky track too.
EventFamily = collections.namedtuple(
    "EventFamily", ("name", "legend", "marker", "colour", "size", "panel", "column",
                    "priority", "on_track"))
FAMILIES = {family.name: family for family in (
    EventFamily("opposition", "opposition", "*", "tab:purple", 13, "angles", "elong_deg",
                1, True),
    EventFamily("greatest elongation", "greatest elongation", "D", "tab:purple", 7, "angles",
                "elong_deg", 1, True),
    EventFamily("conjunction", "conjunction", "X", "0.3", 8, "angles", "elong_deg", 1, False),
    EventFamily("least elongation", "least elongation", "x", "0.3", 8, "angles", "elong_deg",
                2, False),
    EventFamily("quadrature", "quadrature", "s", "tab:cyan", 6, "angles", "elong_deg", 2,
                False),
    EventFamily("closest", "closest approach", "P", "tab:brown", 9, "distances", "obs_dist",
                1, False),
    EventFamily("perihelion", "perihelion", "o", "tab:olive", 7, "distances", "sun_dist", 1,
                False),
    EventFamily("aphelion", "aphelion", "H", "tab:pink", 7, "distances", "sun_dist", 1, False),
    EventFamily("stationary", "stationary in longitude", "v", "black", 7, "sky", None, 1,
                False),
    EventFamily("stationary in ra", "stationary in right ascension", "^", "0.45", 6, "sky",
                None, 2, False),
    EventFamily("brightest", "greatest brightness", "*", "goldenrod", 11, "magnitude",
                "magnitude", 2, False),
    EventFamily("dichotomy", "dichotomy (half lit)", "o", "tab:cyan", 6, "light", "illum_frac",
                2, False),
    EventFamily("constellation", "enters a constellation", "|", "0.45", 9, "sky", None, 3,
                False),
    EventFamily("other", "other event", ".", "0.3", 8, "angles", "elong_deg", 2, False),
)}


def family(event):
    """The EventFamily of an event."""
    if event.kind == "stationary" and event.detail == "right ascension":
        return FAMILIES["stationary in ra"]
    return FAMILIES.get(event.kind, FAMILIES["other"])


# The last printed digit of each field.
QUANTUM = {"ra_hours": 1e-6, "dec_deg": 1e-6, "ecl_lon_deg": 1e-6, "ecl_lat_deg": 1e-6,
           "sun_dist": 1e-6, "obs_dist": 1e-6, "elong_deg": 1e-3, "phase_deg": 1e-3}

# Rows on each side of a turn for its polynomial: five rows fix a quartic,
# the least degree whose derivative follows a turn's asymmetry.
HALF_WINDOW = 2
# The widest a flat turn's window grows to on each side: a month of rows
# still lies on one quartic for the slowest columns (Jupiter's distance
# from the Sun), and a longer one would blur the next turn in.
WIDEST_HALF_WINDOW = 30
# A window whose rows span fewer steps of the last printed digit than this
# is too flat to place its turn: rounding moves the turn by days.
FLAT_QUANTA = 100
# A root of a fitted polynomial with an imaginary part below this counts as
# real: a double root (a turn that only just happens) splits into a
# complex pair by rounding.
REAL_ROOT_TOLERANCE = 1e-6

_ALIASES = {"sun_dist": ("sun_dist", "sun_dist_au"), "obs_dist": ("obs_dist", "obs_dist_au")}
_NEEDED = ("day", "ra_hours", "dec_deg", "ecl_lon_deg", "ecl_lat_deg", "sun_dist",
           "obs_dist", "elong_deg", "phase_deg")


class EventsError(ValueError):
    """Columns from which no events can be found."""


def _get(columns, name):
    for key in _ALIASES.get(name, (name,)):
        try:
            values = columns.column(key) if hasattr(columns, "column") else columns[key]
        except (KeyError, ValueError):
            continue
        return np.asarray(values, dtype=float)
    raise EventsError("no column %s" % name)


def _unwrap(values, period, axis=-1):
    """Removes the jumps of a whole period between neighbouring rows (along
    axis); a row without a number leaves the offset of the rows after it
    as it is."""
    step = np.diff(values, axis=axis)
    turns = np.round(step / period)
    turns[~np.isfinite(turns)] = 0.0
    zero = np.zeros_like(np.take(values, [0], axis=axis))
    return values - period * np.concatenate((zero, np.cumsum(turns, axis=axis)), axis=axis)


# --- Polynomials of many windows at once ------------------------------------
#
# The windows of rows around the events are fitted all at once, one stacked
# least-squares problem for each size of window, as numpy.polynomial fits
# one: the abscissae mapped onto [-1, 1] (for the Polynomial class's fits),
# the Vandermonde matrix's columns scaled to unit norm. A square system is
# solved as it stands, a taller one through its QR factors.

def _windows(lo, size):
    """Row indices (m, size) of the windows starting at rows lo."""
    return lo[:, None] + np.arange(size)


def _fit(x, y, degree, mapped=True, weight=None):
    """(coefficients (m, degree + 1), offset, scale) of the least-squares
    polynomials through the rows of x and y (m, n): in u = offset + scale x
    where mapped (x's span onto [-1, 1]), in x itself otherwise."""
    if mapped:
        low, high = x.min(axis=1), x.max(axis=1)
        offset, scale = (-high - low) / (high - low), 2.0 / (high - low)
        u = offset[:, None] + scale[:, None] * x
    else:
        offset, scale = np.zeros(len(x)), np.ones(len(x))
        u = x
    vander = np.empty(u.shape + (degree + 1,))
    vander[..., 0] = 1.0
    for power in range(1, degree + 1):
        vander[..., power] = vander[..., power - 1] * u
    rhs = y
    if weight is not None:
        vander = vander * weight[..., None]
        rhs = y * weight
    norms = np.sqrt(np.square(vander).sum(axis=1))
    norms[norms == 0] = 1.0
    vander = vander / norms[:, None, :]
    if x.shape[1] == degree + 1:
        coefficients = np.linalg.solve(vander, rhs[..., None])[..., 0]
    else:
        q, r = np.linalg.qr(vander)
        coefficients = np.linalg.solve(r, np.einsum("mnk,mn->mk", q, rhs)[..., None])[..., 0]
    return coefficients / norms, offset, scale


def _horner(coefficients, u):
    """The polynomials (m, k) at u (m,) or (m, j), as numpy.polynomial
    evaluates them."""
    c = coefficients if np.ndim(u) == 1 else coefficients[:, None, :]
    value = c[..., -1] + u * 0
    for i in range(2, coefficients.shape[-1] + 1):
        value = c[..., -i] + value * u
    return value


def _real_roots(coefficients, low, high, tolerance=REAL_ROOT_TOLERANCE):
    """The roots (m, degree) of the polynomials (m, degree + 1) in
    u = offset + scale x, given as x for the span low..high that u maps
    onto [-1, 1] (low -1, high 1: u itself), NaN where a root is not real
    within tolerance or the polynomial's degree is lower; as
    numpy.polynomial finds them: the leading zeros dropped, the
    eigenvalues of the rotated companion matrix."""
    m, size = coefficients.shape
    middle, half = ((low + high) / 2.0)[:, None], ((high - low) / 2.0)[:, None]
    roots = np.full((m, max(size - 1, 0)), np.nan)
    nonzero = coefficients != 0.0
    sizes = np.where(nonzero.any(axis=1), size - np.argmax(nonzero[:, ::-1], axis=1), 1)
    for n in np.unique(sizes[sizes >= 2]) - 1:
        pick = np.flatnonzero(sizes == n + 1)
        c = coefficients[pick, :n + 1]
        if n == 1:
            roots[pick, :1] = middle[pick] + half[pick] * (-c[:, :1] / c[:, 1:])
            continue
        companion = np.zeros((len(pick), n, n))
        companion[:, np.arange(1, n), np.arange(n - 1)] = 1.0
        companion[:, :, -1] -= c[:, :-1] / c[:, -1:]
        found = np.linalg.eigvals(companion[:, ::-1, ::-1])
        real = np.abs(half[pick] * found.imag) < tolerance
        roots[pick, :n] = np.where(real, middle[pick] + half[pick] * found.real, np.nan)
    return roots


class _Column:
    """One column against time, with its stretches of rows that hold numbers."""

    def __init__(self, t, values, quantum=0.0, period=None):
        values = np.asarray(values, dtype=float)
        if period is not None:
            values = _unwrap(values, period)
        self.t = t
        self.y = values
        self.quantum = quantum
        known = np.concatenate(([0], np.isfinite(values).astype(np.int8), [0]))
        edges = np.diff(known)
        self.starts = np.flatnonzero(edges == 1)
        self.stops = np.flatnonzero(edges == -1)

    def stretch(self, row):
        """(first, end) of the stretch holding row, or None."""
        k = np.searchsorted(self.starts, row, side="right") - 1
        if k < 0 or row >= self.stops[k]:
            return None
        return int(self.starts[k]), int(self.stops[k])

    def stretches(self, rows):
        """(first, end, inside) of the stretches holding rows: inside False
        (and first = end = 0) where a row lies in none."""
        k = np.searchsorted(self.starts, rows, side="right") - 1
        first = np.where(k >= 0, self.starts[np.maximum(k, 0)], 0) if self.starts.size \
            else np.zeros(len(rows), dtype=int)
        end = np.where(k >= 0, self.stops[np.maximum(k, 0)], 0) if self.stops.size \
            else np.zeros(len(rows), dtype=int)
        inside = (k >= 0) & (rows < end)
        return np.where(inside, first, 0), np.where(inside, end, 0), inside

    def extrema(self, half_window=HALF_WINDOW, widest=WIDEST_HALF_WINDOW,
                flat_quanta=FLAT_QUANTA):
        """(times, values, senses) of the interior turns, sense +1 for a
        maximum and -1 for a minimum; a flat top counts once. Each time is
        the root of the derivative of the quartic through the rows around
        the turn (see the module's text)."""
        with np.errstate(invalid="ignore"):
            sign = np.sign(np.diff(self.y))
            moving = np.flatnonzero(sign != 0)  # NaN differences stay, as barriers
            before, after = sign[moving[:-1]], sign[moving[1:]]
            turn = before * after < 0
        lo_row = moving[:-1][turn] + 1  # rows lo_row..hi_row are the top
        hi_row = moving[1:][turn]
        sense = before[turn]
        first, end, inside = self.stretches(lo_row)
        lo_row, hi_row, sense, first, end = (a[inside] for a in (lo_row, hi_row, sense, first,
                                                                  end))
        lo, hi = self._widened(lo_row, hi_row, first, end, half_window, widest, flat_quanta)
        origin = self.t[(lo_row + hi_row) // 2]
        times = origin.copy()
        values = self.y[(lo_row + hi_row) // 2].copy()
        left = self.t[np.maximum(lo_row - 1, lo)] - origin
        right = self.t[np.minimum(hi_row + 1, hi - 1)] - origin
        for size in np.unique(hi - lo):
            pick = np.flatnonzero(hi - lo == size)
            degree = min(int(size) - 1, 4)
            if degree <= 1:
                continue
            rows = _windows(lo[pick], size)
            x = self.t[rows] - origin[pick, None]
            coefficients, offset, scale = _fit(x, self.y[rows], degree)
            slope = coefficients[:, 1:] * scale[:, None] * np.arange(1, degree + 1)
            roots = _real_roots(slope, x.min(axis=1), x.max(axis=1))
            with np.errstate(invalid="ignore"):
                roots[~((roots >= left[pick, None]) & (roots <= right[pick, None]))] = np.nan
            at = _horner(coefficients, offset[:, None] + scale[:, None] * np.nan_to_num(roots))
            score = np.where(np.isnan(roots), -np.inf, sense[pick, None] * at)
            best = np.argmax(score, axis=1)
            found = np.isfinite(score[np.arange(len(pick)), best])
            chosen = pick[found]
            x_best = roots[found, best[found]]
            times[chosen] = origin[chosen] + x_best
            values[chosen] = at[found, best[found]]
        return times, values, sense.astype(int)

    def _widened(self, lo_row, hi_row, first, end, half_window, widest, flat_quanta):
        """(lo, hi) of each turn's window: half_window rows on each side,
        doubled (up to widest) while the rows lie flatter than flat_quanta
        steps of the last printed digit and the stretch has more rows."""
        half = np.full(len(lo_row), half_window)
        lo, hi = np.zeros_like(lo_row), np.zeros_like(lo_row)
        pending = np.arange(len(lo_row))
        padded = np.concatenate((self.y, [0.0]))  # reduceat reads one index past hi
        while pending.size:
            h = half[pending]
            a = np.maximum(first[pending], lo_row[pending] - h)
            b = np.minimum(end[pending], hi_row[pending] + h + 1)
            bounds = np.column_stack((a, b)).ravel()
            span = (np.maximum.reduceat(padded, bounds)[::2]
                    - np.minimum.reduceat(padded, bounds)[::2])
            lo[pending], hi[pending] = a, b
            done = ((span >= flat_quanta * self.quantum) | (h >= widest)
                    | ((a == first[pending]) & (b == end[pending])))
            pending = pending[~done]
            half[pending] = np.minimum(2 * half[pending], widest)
        return lo, hi

    def crossings(self, level):
        """(times, directions) where the column passes level, direction +1
        upward; a row exactly at the level counts as above it."""
        with np.errstate(invalid="ignore"):
            above = np.where(self.y >= level, 1.0, -1.0)
        above[~np.isfinite(self.y)] = np.nan
        rows = np.flatnonzero(above[:-1] * above[1:] == -1.0)
        return self.passes(rows, np.full(len(rows), float(level))), above[rows + 1].astype(int)

    def steps(self, spacing):
        """(times, levels) where the column passes a multiple of spacing."""
        with np.errstate(invalid="ignore"):
            band = np.floor(self.y / spacing)
            rows = np.flatnonzero(np.isfinite(band[:-1]) & np.isfinite(band[1:])
                                  & (band[:-1] != band[1:]))
        levels = spacing * np.maximum(band[rows], band[rows + 1])
        return self.passes(rows, levels), levels

    def passes(self, rows, levels):
        """The times the column passes levels between rows and the rows
        after them: a root of the cubic through the two rows on each side,
        else the straight line between the two."""
        first, end, _ = self.stretches(rows)
        lo, hi = np.maximum(first, rows - 1), np.minimum(end, rows + 3)
        origin = self.t[rows]
        span = self.t[rows + 1] - origin
        below, past = self.y[rows] - levels, self.y[rows + 1] - levels
        with np.errstate(divide="ignore", invalid="ignore"):
            times = origin + span * below / (below - past)
        for size in np.unique(hi - lo):
            pick = np.flatnonzero(hi - lo == size)
            window = _windows(lo[pick], size)
            x = self.t[window] - origin[pick, None]
            coefficients, _, _ = _fit(x, self.y[window], int(size) - 1)
            coefficients[:, 0] -= levels[pick]
            roots = _real_roots(coefficients, x.min(axis=1), x.max(axis=1))
            with np.errstate(invalid="ignore"):
                roots[~((roots >= 0.0) & (roots <= span[pick, None]))] = np.nan
            found = ~np.all(np.isnan(roots), axis=1)
            times[pick[found]] = origin[pick[found]] + np.nanmin(roots[found], axis=1)
        return times

    def cubics(self, rows):
        """(coefficients (m, 4), offset, scale, ok) of the polynomials
        through the rows around each of rows (the cubic through the two
        rows on each side, or fewer at a stretch's edge) in
        u = offset + scale (time - t[row]), as values_at takes them;
        coefficients of lower degree end in zeros. ok is False where the
        row or the next lacks a number."""
        coefficients = np.zeros((len(rows), 4))
        offset, scale = np.zeros(len(rows)), np.ones(len(rows))
        first, end, ok = self.stretches(rows)
        ok &= rows + 1 < end
        lo, hi = np.maximum(first, rows - 1), np.minimum(end, rows + 3)
        for size in np.unique(hi[ok] - lo[ok]):
            pick = np.flatnonzero(ok & (hi - lo == size))
            window = _windows(lo[pick], size)
            x = self.t[window] - self.t[rows[pick], None]
            c, offset[pick], scale[pick] = _fit(x, self.y[window], int(size) - 1)
            coefficients[pick, :size] = c
        return coefficients, offset, scale, ok

    def values_at(self, times):
        """The column at each of times, from the cubic through the rows
        around it, as cubics(); NaN where those rows hold no numbers. All
        the times at once: one Vandermonde system each, solved together."""
        times = np.asarray(times, dtype=float)
        values = np.full(times.shape, np.nan)
        n = len(self.t)
        if self.starts.size == 0 or times.size == 0:
            return values
        row = np.searchsorted(self.t, times, side="right") - 1
        inside = row >= 0
        exact = inside.copy()
        exact[inside] = self.t[row[inside]] == times[inside]
        values[exact] = self.y[row[exact]]
        wanted = inside & ~exact & (row + 1 < n)
        rows = row[wanted]
        k = np.searchsorted(self.starts, rows, side="right") - 1
        first = np.where(k >= 0, self.starts[np.maximum(k, 0)], 0)
        end = np.where(k >= 0, self.stops[np.maximum(k, 0)], 0)
        ok = (k >= 0) & (rows + 1 < end)
        lo, hi = np.maximum(first, rows - 1), np.minimum(end, rows + 3)
        found = np.full(rows.shape, np.nan)
        for size in (2, 3, 4):
            pick = ok & (hi - lo == size)
            if not pick.any():
                continue
            index = lo[pick, None] + np.arange(size)
            origin = self.t[rows[pick]]
            vander = polynomial.polyvander(self.t[index] - origin[:, None], size - 1)
            coefficients = np.linalg.solve(vander, self.y[index][..., None])[..., 0]
            x = times[wanted][pick] - origin
            found[pick] = np.sum(coefficients * x[:, None] ** np.arange(size), axis=1)
        values[wanted] = found
        return values


def ut_of_tt(jd_tt):
    """UT (UT1) Julian Dates of TT ones through Skyfield's built-in Delta T,
    or None when Skyfield cannot be imported."""
    import keptab.cli
    try:
        from skyfield.api import load
    except ImportError:
        keptab.cli.raise_if_interrupted()
        return None
    timescale = load.timescale(builtin=True)
    return timescale.tt_jd(np.asarray(jd_tt, dtype=float)).ut1


def sun_longitude(t, lon, lat, elong, r, rho, phase):
    """The Sun's ecliptic longitude as seen from the observer (degrees,
    NaN where unknown), the observer's distance from the Sun, and a flag
    for each row: True where the side of the Sun is known (see the
    module's text)."""
    with np.errstate(invalid="ignore"):
        c = np.cos(np.radians(elong)) / np.cos(np.radians(lat))
        gap = np.degrees(np.arccos(np.clip(c, -1.0, 1.0)))
        observer = np.sqrt(np.maximum(r * r + rho * rho
                                      - 2.0 * r * rho * np.cos(np.radians(phase)), 0.0))
    sun = np.full(len(t), np.nan)
    known = np.zeros(len(t), dtype=bool)
    gaps = _Column(t, gap + lon)  # NaN wherever either is
    with np.errstate(invalid="ignore"):
        slope = np.sign(np.diff(c))
        turning = np.flatnonzero(slope[:-1] != slope[1:]) + 1
    for first, end in zip(gaps.starts, gaps.stops):
        # Carried on from the true image, the track stays on it; carried
        # on from the mirror image, it jumps where the mirror turns sharply.
        tracks = [_track(t, lon, gap, first, end, turning, sense) for sense in (1.0, -1.0)]
        spreads = [_eastward_spread(t, track, observer[first:end], first) for track in tracks]
        best = int(np.argmin(spreads))
        sun[first:end] = tracks[best] % 360.0
        known[first:end] = math.isfinite(spreads[best])
    return sun, observer, known


def _track(t, lon, gap, first, end, turning, sense):
    """One of the two mirror images L -+ gap over rows first to end.

    The image is the same between two turns of the gap (the Sun's side
    changes only where the gap passes 0 or 180 degrees, and the gap turns
    there); each turn's row and the piece after it take the image nearest
    to the Sun's longitude carried on from the two rows before. The first
    piece takes the image sense (+1: L + gap)."""
    cuts = turning[(turning > first) & (turning < end)]
    edges = np.unique(np.concatenate(([first], cuts, cuts + 1, [end])))
    edges = edges[edges <= end]
    track = np.empty(end - first)
    for lo, hi in zip(edges[:-1] - first, edges[1:] - first):
        if lo >= 1:
            ahead = track[lo - 1]
            if lo >= 2:
                ahead += (track[lo - 1] - track[lo - 2]) * (t[first + lo] - t[first + lo - 1]) \
                    / (t[first + lo - 1] - t[first + lo - 2])
            plus = abs((lon[first + lo] + gap[first + lo] - ahead + 180.0) % 360.0 - 180.0)
            minus = abs((lon[first + lo] - gap[first + lo] - ahead + 180.0) % 360.0 - 180.0)
            sense = 1.0 if plus <= minus else -1.0
        track[lo:hi] = _unwrap(lon[first + lo:first + hi] + sense * gap[first + lo:first + hi],
                               360.0)
        if lo >= 1:
            track[lo:hi] += 360.0 * np.round((track[lo - 1] - track[lo]) / 360.0)
    return track


def _eastward_spread(t, track, observer, first):
    """How far R^2 dLs/dt strays from its median, as a fraction of it (the
    median absolute deviation); infinite when the median is not positive
    or the rows are too few."""
    if len(track) < 3:
        return math.inf
    spans = np.diff(t[first:first + len(track)])
    mid = (observer[:-1] ** 2 + observer[1:] ** 2) / 2.0
    momentum = mid * np.diff(track) / spans
    momentum = momentum[np.isfinite(momentum)]  # the observer's distance may lack
    if momentum.size < 2:
        return math.inf
    middle = np.median(momentum)
    if not middle > 0.0:
        return math.inf
    return float(np.median(np.abs(momentum - middle)) / middle)


# Days on each side of a conjunction (opposition) in longitude whose rows
# give the Sun's longitude there: the Sun moves a degree a day, so six days
# hold it to a quadratic while giving arccos enough rows off its steep part.
SUN_HALF_WINDOW = 6
# Added to each row's weight in that fit: a row at exactly 0 or 180 degrees
# keeps a weight above zero.
SUN_WEIGHT_FLOOR = 1e-9
# An extremum of elongation farther than this from 180 (or 0) degrees is
# no opposition (conjunction) in elongation: a greatest (least) elongation.
# No planet stands farther from the ecliptic at opposition (Pluto: 17).
NEAR_SUN_LINE_DEG = 20.0
# At an opposition (conjunction) in elongation the body stands off the
# point opposite the Sun (the Sun) mostly in latitude: its longitude within
# the offset divided by this of that point's.
LONGITUDE_SHARE_DIVISOR = 3.0
# ... or within this, as near as the Sun's longitude is known from the
# table's digits there.
LONGITUDE_FLOOR_DEG = 0.5
# The elongation of a quadrature and the phase angle of a dichotomy.
QUADRATURE_ELONG_DEG = 90.0
DICHOTOMY_PHASE_DEG = 90.0
# A least magnitude must stand out by this much from the faintest points
# between it and the next least magnitudes on both sides: the kinks of a
# magnitude formula made of pieces (Venus' near inferior conjunction) leave
# shallow dips that are not what an observer calls greatest brightness.
BRIGHTNESS_PROMINENCE_MAG = 0.1


def _longitude_passes(ahead, lon, sun, weight, times, levels, half_window=SUN_HALF_WINDOW,
                      weight_floor=SUN_WEIGHT_FLOOR):
    """The times the body's longitude less the Sun's passes levels, refined
    from times (the crossings of the difference column ahead).

    Near 0 and 180 degrees the Sun's longitude taken from arccos c rests on
    few digits (arccos is steep there), so the Sun's longitude there is the
    least-squares quadratic through the rows within half_window days, each
    weighted by the sine of its difference in longitude (the inverse of the
    error arccos gives it); the body's own longitude is the cubic through
    the two rows on each side, as for any crossing. A time stays as it is
    where those rows are too few."""
    t = ahead.t
    times = np.array(times, dtype=float)
    rows = np.clip(np.searchsorted(t, times, side="right") - 1, 0, len(t) - 2)
    first, end, inside = ahead.stretches(rows)
    inside &= rows + 1 < end
    lo, hi = np.maximum(first, rows - half_window + 1), np.minimum(end, rows + half_window + 1)
    near_lo, near_hi = np.maximum(first, rows - 1), np.minimum(end, rows + 3)
    inside &= hi - lo >= 4
    for size, near in set(zip((hi - lo)[inside], (near_hi - near_lo)[inside])):
        pick = np.flatnonzero(inside & (hi - lo == size) & (near_hi - near_lo == near))
        window = _windows(lo[pick], size)
        origin = t[rows[pick]]
        x = t[window] - origin[:, None]
        start = near_lo[pick] - lo[pick]
        near_x = np.take_along_axis(x, start[:, None] + np.arange(near), axis=1)
        sun_fit, _, _ = _fit(x, _unwrap(sun[window], 360.0), 2, mapped=False,
                             weight=weight[window] + weight_floor)
        lon_fit, _, _ = _fit(near_x, _unwrap(lon[_windows(near_lo[pick], near)], 360.0),
                             near - 1, mapped=False)
        size_difference = max(3, near)
        difference = np.zeros((len(pick), size_difference))
        difference[:, :near] = lon_fit
        difference[:, :3] -= sun_fit
        guess = times[pick] - origin
        passing = levels[pick] + 360.0 * np.round((_horner(difference, guess) - levels[pick])
                                                  / 360.0)
        difference[:, 0] -= passing
        roots = _real_roots(difference, -np.ones(len(pick)), np.ones(len(pick)))
        with np.errstate(invalid="ignore"):
            roots[~((roots >= near_x[:, :1]) & (roots <= near_x[:, -1:]))] = np.nan
        found = ~np.all(np.isnan(roots), axis=1)
        closest = np.argmin(np.where(np.isnan(roots), np.inf,
                                     np.abs(roots - guess[:, None]))[found], axis=1)
        times[pick[found]] = origin[found] + roots[found, closest]
    return times


def _prominent_minima(column, prominence):
    """Times of the minima of column that lie at least prominence below the
    highest value on each side up to the next lower minimum (or the
    stretch's end), and of a minimum below every other value of its stretch
    however shallow: the brightest moment of the days read, a few days
    round an opposition, say."""
    times, values, senses = column.extrema()
    count = len(times)
    minima = np.flatnonzero(senses < 0)
    # The turn of the next lower minimum on each side (-1, count: none),
    # one pass each way over the minima with a stack of rising values.
    lower = {-1: np.full(count, -1), 1: np.full(count, count)}
    for step, order in ((-1, minima), (1, minima[::-1])):
        stack = []
        for k in order:
            while stack and not values[stack[-1]] < values[k]:
                stack.pop()
            if stack:
                lower[step][k] = stack[-1]
            stack.append(k)
    edges = {}  # per stretch: the running maxima from each end

    def beyond(time, step):
        """(highest value, value at the stretch's end) of the rows on side
        step of time in its stretch, or None where there are none."""
        bounds = column.stretch(int(np.searchsorted(column.t, time)) - 1)
        if bounds is None:
            return None
        first, end = bounds
        if bounds not in edges:
            part = column.y[first:end]
            edges[bounds] = (np.maximum.accumulate(part),
                             np.maximum.accumulate(part[::-1])[::-1])
        rising, falling = edges[bounds]
        if step < 0:
            n = int(np.searchsorted(column.t[first:end], time, side="left"))
            return (rising[n - 1], column.y[first]) if n else None
        n = int(np.searchsorted(column.t[first:end], time, side="right"))
        return (falling[n], column.y[end - 1]) if n < end - first else None

    found = []
    for k in minima:
        value, rises, lowest = values[k], [], True
        for step in (-1, 1):
            j = lower[step][k]
            between = values[min(j, k) + 1:max(j, k)] if 0 <= j < count else \
                (values[:k] if step < 0 else values[k + 1:])
            highest = np.max(between) if between.size else -math.inf
            if 0 <= j < count:
                lowest = False
            else:
                # No lower minimum on this side: up to the stretch's end,
                # and the stretch's end fainter: no brighter moment there.
                rest = beyond(times[k], step)
                if rest is not None:
                    highest = max(highest, rest[0])
                lowest &= rest is not None and rest[1] > value
            rises.append(highest - value)
        if min(rises) >= prominence or lowest:
            found.append(times[k])
    return np.array(found)


_SIDE_TEXT = {1.0: "east", -1.0: "west"}


class _Run:
    """The columns of one run, as the finders share them: the table's
    columns against time, the Sun's longitude from the observer and the
    body's longitude less it, and the observer's distance from the Sun."""

    def __init__(self, t, data, magnitude):
        self.t, self.data = t, data
        self.elong = self.column("elong_deg")
        self.sun = self.column("sun_dist")
        self.obs = self.column("obs_dist")
        self.mag = _Column(t, magnitude) if magnitude is not None else None
        self.sun_lon, observer_dist, self.side_known = sun_longitude(
            t, data["ecl_lon_deg"], data["ecl_lat_deg"], data["elong_deg"], data["sun_dist"],
            data["obs_dist"], data["phase_deg"])
        self.ahead = _Column(t, data["ecl_lon_deg"] - self.sun_lon, period=360.0)
        self.observer = _Column(t, observer_dist)

    def column(self, name, period=None):
        return _Column(self.t, self.data[name], QUANTUM.get(name, 0.0), period)

    def sides(self, times):
        """"east" where the body's longitude is ahead of the Sun's, by the
        interpolated difference at each of times, "west" where behind;
        None where the stretch of rows leaves the Sun's image unknown."""
        t = self.t
        rows = np.clip(np.searchsorted(t, times), 0, len(t) - 1)
        back = (rows > 0) & (times - t[np.maximum(rows - 1, 0)] < t[rows] - times)
        rows = rows - back
        with np.errstate(invalid="ignore"):
            signs = np.sign(np.sin(np.radians(self.ahead.values_at(times))))
        return [_SIDE_TEXT.get(float(sign)) if known else None
                for sign, known in zip(signs, self.side_known[rows])]

    def conjunction_words(self, times):
        """"inferior conjunction" or "superior conjunction" for a body
        inside the observer's orbit (nearer to the observer than the Sun,
        or farther), "conjunction" for one outside or where unknown."""
        r, rho, big_r = (c.values_at(times) for c in (self.sun, self.obs, self.observer))
        with np.errstate(invalid="ignore"):
            inside = np.isfinite(r) & np.isfinite(rho) & np.isfinite(big_r) & (r < big_r)
        return [("inferior conjunction" if near < far else "superior conjunction")
                if known else "conjunction" for known, near, far in zip(inside, rho, big_r)]


def _with_side(words, sides):
    return [word + (" " + side if side else "") for word, side in zip(words, sides)]


# --- The finders: each gives (kind, label, time, side, detail) of its events.

def longitude_conjunctions(run):
    """Conjunctions and oppositions in longitude: where the body's longitude
    less the Sun's passes a multiple of 180 degrees."""
    with np.errstate(invalid="ignore"):
        weight = np.abs(np.sin(np.radians(run.ahead.y)))
    times, levels = run.ahead.steps(180.0)
    times = _longitude_passes(run.ahead, run.data["ecl_lon_deg"], run.sun_lon, weight, times,
                              levels)
    conjunction = levels % 360.0 == 0.0
    words = iter(run.conjunction_words(times[conjunction]))
    return [("conjunction", next(words) + " in longitude", time, None, "longitude") if is_conj
            else ("opposition", "opposition in longitude", time, None, "longitude")
            for time, is_conj in zip(times.tolist(), conjunction)]


def elongation_extrema(run, longitude_events, near_sun_line=NEAR_SUN_LINE_DEG,
                       share_divisor=LONGITUDE_SHARE_DIVISOR, floor=LONGITUDE_FLOOR_DEG):
    """Oppositions and conjunctions in elongation, greatest and least
    elongations: a maximum (minimum) of elongation is an opposition
    (conjunction) only within near_sun_line degrees of 180 (0), where the
    longitude passes one in the same swing (between the neighbouring turns
    the other way) and the body then stands off the Sun's line mostly in
    latitude: its longitude within the offset over share_divisor, or
    within floor degrees, of the line's."""
    times, values, senses = run.elong.extrema()
    count = len(times)
    maxima = senses > 0
    # The neighbouring turns the other way: -inf, inf where none.
    low, high = np.full(count, -np.inf), np.full(count, np.inf)
    for mine in (maxima, ~maxima):
        others = np.flatnonzero(~mine)
        rows = np.flatnonzero(mine)
        before = np.searchsorted(others, rows) - 1
        after = before + 1
        low[rows[before >= 0]] = times[others[before[before >= 0]]]
        high[rows[after < others.size]] = times[others[after[after < others.size]]]
    passes = np.zeros(count, dtype=bool)
    for kind, mine in (("opposition", maxima), ("conjunction", ~maxima)):
        known = np.sort([time for kind_, _, time, _, _ in longitude_events if kind_ == kind])
        passes[mine] = (np.searchsorted(known, high[mine], side="left")
                        > np.searchsorted(known, low[mine], side="right"))
    offset = np.where(maxima, 180.0 - values, values)
    passes &= offset <= near_sun_line
    off_longitude = np.abs((run.ahead.values_at(times) - np.where(maxima, 180.0, 0.0) + 180.0)
                           % 360.0 - 180.0)
    passes &= off_longitude <= np.maximum(offset / share_divisor, floor)
    words = iter(run.conjunction_words(times[passes & ~maxima]))
    sides = iter(run.sides(times[~passes]))
    found = []
    for time, is_max, is_line in zip(times.tolist(), maxima, passes):
        if is_line:
            word = "opposition" if is_max else next(words)
            found.append(("opposition" if is_max else "conjunction", word + " in elongation",
                          time, None, "elongation"))
        else:
            side = next(sides)
            kind = "greatest elongation" if is_max else "least elongation"
            found.append((kind, kind + (" " + side if side else ""), time, side, None))
    return found


def quadratures(run, level=QUADRATURE_ELONG_DEG):
    """Elongation level (90 degrees), east or west of the Sun."""
    times, _ = run.elong.crossings(level)
    sides = run.sides(times)
    return [("quadrature", label, time, side, None) for time, side, label
            in zip(times.tolist(), sides, _with_side(["quadrature"] * len(sides), sides))]


def dichotomies(run, level=DICHOTOMY_PHASE_DEG):
    """Phase angle level (90 degrees): a body inside the observer's orbit
    seen half lit."""
    times, _ = run.column("phase_deg").crossings(level)
    return [("dichotomy", "dichotomy (phase angle 90°)", time, None, None)
            for time in times.tolist()]


def stations(run, name, period, what):
    """The turns of the column name (of the given period): stationary in
    what, turning retrograde at a maximum, direct at a minimum."""
    times, _, senses = run.column(name, period).extrema()
    return [("stationary", "stationary in %s, turning %s"
             % (what, "retrograde" if sense > 0 else "direct"), time, None, what)
            for time, sense in zip(times.tolist(), senses)]


def closest_approaches(run):
    """The least distances from the observer."""
    times, _, senses = run.obs.extrema()
    return [("closest", "closest approach", time, None, None)
            for time in times[senses < 0].tolist()]


def perihelia_and_aphelia(run):
    """The least and greatest distances from the Sun."""
    times, _, senses = run.sun.extrema()
    return [(word, word, time, None, None) for time, word in
            zip(times.tolist(), np.where(senses < 0, "perihelion", "aphelion").tolist())]


def greatest_brightness(run, prominence=BRIGHTNESS_PROMINENCE_MAG):
    """The least magnitudes that stand out by prominence (see
    _prominent_minima); none without magnitudes."""
    if run.mag is None:
        return []
    return [("brightest", "greatest brightness", time, None, None)
            for time in _prominent_minima(run.mag, prominence).tolist()]


def constellation_entries(run, names, constellation_at):
    """Each entry into a constellation ("enters Gem"), timed to the minute
    with constellation_at, else at the first row inside."""
    if names is None:
        return []
    return [("constellation", "enters %s" % name, time, None, name)
            for time, name in _constellation_entries(run.t, run.data, names, constellation_at)]


def almanac_of(bodies, magnitude=None):
    """The keptab.almanac Almanac of a run's Bodies (None for None): what
    find_events and events_of_pieces take to time the apparent events."""
    if bodies is None:
        return None
    import keptab.almanac
    return keptab.almanac.Almanac(bodies, magnitude)


def find_events(columns, magnitude=None, constellation=None, constellation_at=None,
                almanac=None):
    """The events of one run, in time order (see the module's text); with
    almanac (almanac_of), the apparent events of keptab.almanac instead."""
    raw = {name: _get(columns, name) for name in _NEEDED}
    lengths = {len(values) for values in raw.values()}
    if magnitude is not None:
        magnitude = np.asarray(magnitude, dtype=float)
        lengths.add(len(magnitude))
    if constellation is not None:
        constellation = np.asarray(constellation, dtype=object)
        lengths.add(len(constellation))
    if len(lengths) != 1:
        raise EventsError("the columns differ in length")
    keep = np.isfinite(raw["day"])
    t = raw["day"][keep]
    if np.any(np.diff(t) <= 0.0):
        raise EventsError("the days of a run must increase")
    if not keep.all():  # else the columns as they come, not copies of a block's rows
        data = {name: values[keep] for name, values in raw.items()}
        if magnitude is not None:
            magnitude = magnitude[keep]
        if constellation is not None:
            constellation = constellation[keep]
    else:
        data = raw
    del raw
    if len(t) < 3:
        return []
    if almanac is not None:
        import keptab.almanac
        return keptab.almanac.find(t, data, magnitude, constellation, constellation_at,
                                   almanac)

    run = _Run(t, data, magnitude)
    longitude = longitude_conjunctions(run)
    events = (longitude + elongation_extrema(run, longitude) + quadratures(run)
              + dichotomies(run) + stations(run, "ra_hours", 24.0, "right ascension")
              + stations(run, "ecl_lon_deg", 360.0, "longitude") + closest_approaches(run)
              + perihelia_and_aphelia(run) + greatest_brightness(run)
              + constellation_entries(run, constellation, constellation_at))
    events.sort(key=lambda event: event[2])
    return _complete(run, events)


def _complete(run, events):
    """Events of (kind, label, time, side, detail), with the values of the
    columns and the UT at their times."""
    times = np.array([event[2] for event in events])
    ut = ut_of_tt(times) if len(times) else np.array([])
    at = [column.values_at(times).tolist() if column is not None else [math.nan] * len(times)
          for column in (run.elong, run.sun, run.obs, run.mag)]
    ut = [None] * len(times) if ut is None else np.asarray(ut, dtype=float).tolist()
    return [Event(kind, label, time, elong, sun, obs, mag, when, side, detail)
            for (kind, label, time, side, detail), elong, sun, obs, mag, when
            in zip(events, *at, ut)]


# Rows of one call of find_events when a run comes in pieces (which takes
# some 0.5 KB a row), and the rows of context kept on each side of a cut:
# far more than an event's window of rows (30 on a side at most) and a
# whole swing of elongation for most bodies.
BLOCK_ROWS = 50000
CONTEXT_ROWS = 2000


def events_of_pieces(pieces, constellation_at=None, block_rows=BLOCK_ROWS,
                     context_rows=CONTEXT_ROWS, almanac=None, workers=None, prepare=None):
    """Yields the events of one run that comes as consecutive pieces, in
    time order, holding no more than block_rows and twice context_rows
    rows at once: for runs of millions of rows.

    Each piece maps the columns' names (as find_events takes them) to
    arrays of the same length, and may add "magnitude" and "constellation"
    arrays. The rows are gathered up to block_rows plus twice context_rows;
    find_events runs on them and the events before the last context_rows
    rows are final; the rows from twice context_rows before the end go on
    with the next pieces. An event is given once, by the block whose part
    of the run holds its time. almanac: as find_events takes it. workers,
    a keptab.background executor, finds the events of WORKER_BLOCKS blocks
    at once (each holds the rows of one more block). prepare, given a
    block's rows (a dict of columns), returns the columns to add to them
    ("magnitude", "constellation"), worked out with the events."""
    def events_of(block):
        held, start, end = block
        if prepare is not None:
            held = dict(held, **prepare(held))
        return [event for event in _events_of_block(held, constellation_at, almanac)
                if start <= event.jd_tt < end]

    blocks = _blocks(pieces, block_rows, context_rows)
    if workers is None:
        found = map(events_of, blocks)
    else:
        import keptab.background
        found = keptab.background.in_order(workers, events_of, blocks, WORKER_BLOCKS)
    for events in found:
        yield from events


# Blocks in hand at once when a keptab.background executor finds their
# events: some 25 MB each.
WORKER_BLOCKS = 3


def _blocks(pieces, block_rows, context_rows):
    """The blocks of events_of_pieces: (rows, first day, end day), the
    events of the rows from the first day on and before the end day being
    the block's."""
    held, waiting, count = None, [], 0
    done_until = -math.inf
    for piece in pieces:
        waiting.append({name: np.asarray(values) for name, values in _piece(piece).items()})
        count += len(waiting[-1]["day"])
        if count < block_rows + 2 * context_rows:
            continue
        held = _joined(held, waiting)
        waiting = []
        cut = _cut_day(held["day"], count - context_rows)
        if cut is not None:
            yield held, done_until, cut
            done_until = cut
        held = {name: values[count - 2 * context_rows:].copy() for name, values in held.items()}
        count = 2 * context_rows
    if held is not None or waiting:
        yield _joined(held, waiting), done_until, math.inf


def _joined(held, pieces):
    """The rows held and those of pieces, joined once."""
    parts = ([held] if held is not None else []) + pieces
    return {name: np.concatenate([part[name] for part in parts]) for name in parts[0]}


def _cut_day(days, row):
    """The day where a block's events end and the next block's begin: the
    day of row, or where that day is not a number (its field unreadable)
    the first readable day after it, else the last before it; None when
    the block has no readable day (its rows go on with the next block)."""
    after = days[row:]
    after = after[np.isfinite(after)]
    if after.size:
        return float(after[0])
    before = days[:row]
    before = before[np.isfinite(before)]
    return float(before[-1]) if before.size else None


def _piece(piece):
    names = _NEEDED + ("magnitude", "constellation")
    found = {}
    for name in names:
        for key in _ALIASES.get(name, (name,)):
            try:
                found[name] = piece.column(key) if hasattr(piece, "column") else piece[key]
                break
            except (KeyError, ValueError):
                continue
        if name not in found and name in _NEEDED:
            raise EventsError("no column %s" % name)
    return found


def _events_of_block(held, constellation_at, almanac):
    if not np.isfinite(held["day"]).any():
        return []
    return find_events(held, held.get("magnitude"), held.get("constellation"),
                       constellation_at, almanac)


# --- Entries into constellations -------------------------------------------

# An entry is timed to the minute: the first of the day's minutes inside
# the new constellation.
MINUTES_PER_DAY = 1440.0
# The cubic of a day is taken just after its first row, so that it is the
# one through the rows around the day and not the row's own value.
AFTER_ROW_DAYS = 1e-9
# Where constellation_at tells the cells of its map (its attribute cells),
# a day's minutes are looked up every this many minutes, and every minute
# only between two looked up in different cells, or on a day whose track
# turns: a track that moves one way in both coordinates passes through no
# other cell between two minutes in the same one.
ENTRY_SAMPLE_MINUTES = 16
# Minutes looked up at once, for the memory they take.
ENTRY_CHUNK_MINUTES = 1 << 18


def _constellation_entries(t, data, names, constellation_at,
                           sample_minutes=ENTRY_SAMPLE_MINUTES):
    """(time, abbreviation) of each entry into a constellation: the first
    minute of the day before the row in the new constellation whose
    constellation differs from the day's first row's, from the cubics of
    right ascension and declination through the rows around the day (the
    first row inside where those rows hold no numbers, or without
    constellation_at)."""
    known = names.astype(bool)
    changes = np.flatnonzero(known[:-1] & known[1:] & (names[:-1] != names[1:]))
    times = t[changes + 1].tolist()
    entered = [str(name) for name in names[changes + 1]]
    if constellation_at is None or not changes.size:
        return list(zip(times, entered))
    ra = _Column(t, data["ra_hours"], period=24.0)
    dec = _Column(t, data["dec_deg"])
    base = t[changes]
    rows = np.searchsorted(t, base + AFTER_ROW_DAYS, side="right") - 1
    ok = (rows >= 0) & (rows + 1 < len(t))
    rows = np.where(ok, rows, 0)
    ra_fit, dec_fit = ra.cubics(rows), dec.cubics(rows)
    counts = np.rint((t[changes + 1] - base) * MINUTES_PER_DAY).astype(int)
    ok &= ra_fit[3] & dec_fit[3] & (counts > 0)
    origin = t[rows]
    cells = getattr(constellation_at, "cells", None)
    step = sample_minutes if cells is not None else 1

    def look_up(day, minute):
        """Right ascension, declination, time and constellation of the
        minutes of days day."""
        when = base[day] + minute / MINUTES_PER_DAY
        x = when - origin[day]
        hours = np.mod(_horner(ra_fit[0][day], ra_fit[1][day] + ra_fit[2][day] * x), 24.0)
        degrees = _horner(dec_fit[0][day], dec_fit[1][day] + dec_fit[2][day] * x)
        found = np.asarray(constellation_at(hours, degrees, when), dtype=object)
        return hours, degrees, when, found

    timed = np.flatnonzero(ok)
    chunks = np.cumsum(counts[timed]) // ENTRY_CHUNK_MINUTES
    for chunk in np.unique(chunks):
        days = timed[chunks == chunk]
        # Every step-th minute from the first, and the last.
        samples = (counts[days] - 1) // step + 1
        day = np.repeat(days, samples)
        minute = 1 + step * (np.arange(len(day)) - np.repeat(np.cumsum(samples) - samples,
                                                             samples))
        last = np.cumsum(samples) - 1
        short = minute[last] < counts[days]
        day = np.insert(day, last[short] + 1, days[short])
        minute = np.insert(minute, last[short] + 1, counts[days][short])
        hours, degrees, when, found = look_up(day, minute)
        seen = [(day, minute, when, found)]
        if cells is not None and len(day) > 1:
            seen.append(_between_samples(day, minute, hours, degrees, cells, look_up))
        day, minute, when, found = (np.concatenate(parts) for parts in zip(*seen))
        moved = found != names[changes[day]]
        day, minute, when, found = day[moved], minute[moved], when[moved], found[moved]
        order = np.lexsort((minute, day))
        firsts = order[np.unique(day[order], return_index=True)[1]]
        for k in firsts:
            times[day[k]] = float(when[k])
            entered[day[k]] = str(found[k])
    return list(zip(times, entered))


def _between_samples(day, minute, hours, degrees, cells, look_up):
    """(day, minute, time, constellation) of the minutes between samples
    that may lie in another cell of the map: between two samples in
    different cells, and on a day whose track turns in either coordinate of
    the map's equator."""
    x, y, cell = cells(hours, degrees)
    same = day[1:] == day[:-1]
    dx = np.diff(x)
    dx -= 24.0 * np.round(dx / 24.0)  # across 0h
    monotone = np.ones(day.max() + 1, dtype=bool)
    for d in (dx, np.diff(y)):
        with np.errstate(invalid="ignore"):
            sign = np.where(same, np.sign(d), 0.0)
        low, high = np.zeros(len(monotone)), np.zeros(len(monotone))
        np.minimum.at(low, day[:-1], sign)
        np.maximum.at(high, day[:-1], sign)
        monotone &= ~((low < 0) & (high > 0)) & ~np.isnan(low) & ~np.isnan(high)
    wanted = np.flatnonzero(same & ((cell[1:] != cell[:-1]) | ~monotone[day[:-1]]))
    gaps = minute[wanted + 1] - minute[wanted] - 1
    inner_day = np.repeat(day[wanted], gaps)
    inner = np.repeat(minute[wanted] + 1 - np.cumsum(gaps) + gaps, gaps) \
        + np.arange(int(gaps.sum()))
    if not inner.size:
        empty = np.zeros(0)
        return inner_day, inner, empty, empty.astype(object)
    _, _, when, found = look_up(inner_day, inner)
    return inner_day, inner, when, found

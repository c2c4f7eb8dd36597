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
inside the new constellation).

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
polynomial (numpy.polynomial) through the five rows around it. Where the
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
from numpy.polynomial import Polynomial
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

HALF_WINDOW = 2
WIDEST_HALF_WINDOW = 30
FLAT_QUANTA = 100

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


def _unwrap(values, period):
    """Removes the jumps of a whole period between neighbouring rows; a row
    without a number leaves the offset of the rows after it as it is."""
    step = np.diff(values)
    turns = np.round(step / period)
    turns[~np.isfinite(turns)] = 0.0
    return values - period * np.concatenate(([0.0], np.cumsum(turns)))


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

    def _polynomial(self, lo, hi, origin, degree=None):
        x = self.t[lo:hi] - origin
        n = hi - lo
        return Polynomial.fit(x, self.y[lo:hi], deg=min(n - 1, 4) if degree is None else degree)

    def extrema(self):
        """(time, value, sense) of each interior turn, sense +1 for a
        maximum and -1 for a minimum; a flat top counts once."""
        with np.errstate(invalid="ignore"):
            sign = np.sign(np.diff(self.y))
            moving = np.flatnonzero(sign != 0)  # NaN differences stay, as barriers
            before, after = sign[moving[:-1]], sign[moving[1:]]
            turn = before * after < 0
        first_flat = moving[:-1][turn] + 1  # rows first_flat..last_flat are the top
        last_flat = moving[1:][turn]
        found = []
        for lo_row, hi_row, sense in zip(first_flat, last_flat, before[turn]):
            refined = self._refine_extremum(int(lo_row), int(hi_row), sense)
            if refined is not None:
                found.append(refined + (int(sense),))
        return found

    def _refine_extremum(self, lo_row, hi_row, sense):
        bounds = self.stretch(lo_row)
        if bounds is None:
            return None
        first, end = bounds
        origin = self.t[(lo_row + hi_row) // 2]
        half = HALF_WINDOW
        while True:
            lo, hi = max(first, lo_row - half), min(end, hi_row + half + 1)
            window = self.y[lo:hi]
            if (window.max() - window.min() >= FLAT_QUANTA * self.quantum
                    or half >= WIDEST_HALF_WINDOW or (lo == first and hi == end)):
                break
            half = min(2 * half, WIDEST_HALF_WINDOW)
        polynomial = self._polynomial(lo, hi, origin)
        left = self.t[max(lo_row - 1, lo)] - origin
        right = self.t[min(hi_row + 1, hi - 1)] - origin
        roots = polynomial.deriv().roots() if polynomial.degree() > 1 else np.array([])
        roots = roots[np.abs(np.imag(roots)) < 1e-6].real
        roots = roots[(roots >= left) & (roots <= right)]
        if roots.size == 0:
            x = float(self.t[(lo_row + hi_row) // 2] - origin)
            return origin + x, float(self.y[(lo_row + hi_row) // 2])
        x = roots[np.argmax(sense * polynomial(roots))]
        return float(origin + x), float(polynomial(x))

    def crossings(self, level):
        """(time, direction) where the column passes level, direction +1
        upward; a row exactly at the level counts as above it."""
        with np.errstate(invalid="ignore"):
            above = np.where(self.y >= level, 1.0, -1.0)
        above[~np.isfinite(self.y)] = np.nan
        rows = np.flatnonzero(above[:-1] * above[1:] == -1.0)
        return [(self._pass(int(row), level), int(above[row + 1])) for row in rows]

    def steps(self, spacing):
        """(time, level) where the column passes a multiple of spacing."""
        with np.errstate(invalid="ignore"):
            band = np.floor(self.y / spacing)
            rows = np.flatnonzero(np.isfinite(band[:-1]) & np.isfinite(band[1:])
                                  & (band[:-1] != band[1:]))
        levels = spacing * np.maximum(band[rows], band[rows + 1])
        return [(self._pass(int(row), level), float(level)) for row, level in zip(rows, levels)]

    def _pass(self, row, level):
        """The time the column passes level between row and row + 1: a root
        of the cubic through the two rows on each side."""
        first, end = self.stretch(row)
        lo, hi = max(first, row - 1), min(end, row + 3)
        origin = self.t[row]
        polynomial = self._polynomial(lo, hi, origin, degree=hi - lo - 1) - level
        roots = polynomial.roots()
        roots = roots[np.abs(np.imag(roots)) < 1e-6].real
        span = self.t[row + 1] - origin
        roots = roots[(roots >= 0.0) & (roots <= span)]
        if roots.size:
            return float(origin + roots[0])
        below, past = self.y[row] - level, self.y[row + 1] - level
        return float(origin + span * below / (below - past))

    def local(self, time):
        """(origin, polynomial) of the cubic through the rows around time,
        or None where those rows hold no numbers."""
        row = int(np.searchsorted(self.t, time, side="right")) - 1
        if row < 0:
            return None
        if self.t[row] == time and np.isfinite(self.y[row]):
            return self.t[row], Polynomial([self.y[row]])
        if row + 1 >= len(self.t):
            return None
        bounds = self.stretch(row)
        if bounds is None or row + 1 >= bounds[1]:
            return None
        first, end = bounds
        lo, hi = max(first, row - 1), min(end, row + 3)
        return self.t[row], self._polynomial(lo, hi, self.t[row], degree=hi - lo - 1)

    def at(self, time):
        return float(self.values_at(np.array([time]))[0])

    def values_at(self, times):
        """The column at each of times, from the cubic through the rows
        around it, as local(); NaN where those rows hold no numbers. All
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
    try:
        from skyfield.api import load
    except ImportError:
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


SUN_HALF_WINDOW = 6
# An extremum of elongation farther than this from 180 (or 0) degrees is
# no opposition (conjunction) in elongation: a greatest (least) elongation.
# No planet stands farther from the ecliptic at opposition (Pluto: 17).
NEAR_SUN_LINE_DEG = 20.0
LONGITUDE_FLOOR_DEG = 0.5


def _longitude_pass(ahead, lon, sun, weight, time, level):
    """The time the body's longitude less the Sun's passes level, refined.

    Near 0 and 180 degrees the Sun's longitude taken from arccos c rests on
    few digits (arccos is steep there), so the Sun's longitude there is the
    least-squares quadratic through the rows within six days, each weighted
    by the sine of its difference in longitude (the inverse of the error
    arccos gives it); the body's own longitude is the cubic through the two
    rows on each side, as for any crossing."""
    t = ahead.t
    row = int(np.clip(np.searchsorted(t, time, side="right") - 1, 0, len(t) - 2))
    bounds = ahead.stretch(row)
    if bounds is None or row + 1 >= bounds[1]:
        return time
    first, end = bounds
    lo, hi = max(first, row - SUN_HALF_WINDOW + 1), min(end, row + SUN_HALF_WINDOW + 1)
    near_lo, near_hi = max(first, row - 1), min(end, row + 3)
    if hi - lo < 4:
        return time
    x = t[lo:hi] - t[row]
    near = slice(near_lo - lo, near_hi - lo)
    sun_fit = polynomial.polyfit(x, _unwrap(sun[lo:hi], 360.0), 2, w=weight[lo:hi] + 1e-9)
    lon_fit = polynomial.polyfit(x[near], _unwrap(lon[near_lo:near_hi], 360.0),
                                 near_hi - near_lo - 1)
    difference = polynomial.polysub(lon_fit, sun_fit)
    guess = time - t[row]
    passing = level + 360.0 * np.round((polynomial.polyval(guess, difference) - level) / 360.0)
    roots = polynomial.polyroots(polynomial.polysub(difference, [passing]))
    roots = roots[np.abs(np.imag(roots)) < 1e-6].real
    roots = roots[(roots >= x[near][0]) & (roots <= x[near][-1])]
    if roots.size == 0:
        return time
    return float(t[row] + roots[np.argmin(np.abs(roots - guess))])


# A least magnitude must stand out by this much from the faintest points
# between it and the next least magnitudes on both sides: the kinks of a
# magnitude formula made of pieces (Venus' near inferior conjunction) leave
# shallow dips that are not what an observer calls greatest brightness.
BRIGHTNESS_PROMINENCE_MAG = 0.1


def _prominent_minima(column, prominence):
    """Times of the minima of column that lie at least prominence below the
    highest value on each side up to the next lower minimum (or the
    stretch's end), and of a minimum below every other value of its stretch
    however shallow: the brightest moment of the days read, a few days
    round an opposition, say."""
    turns = column.extrema()
    found = []
    for k, (time, value, sense) in enumerate(turns):
        if sense > 0:
            continue
        rises, lowest = [], True
        for step in (-1, 1):
            j, highest = k + step, -math.inf
            while 0 <= j < len(turns) and not (turns[j][2] < 0 and turns[j][1] < value):
                highest = max(highest, turns[j][1])
                j += step
            if not 0 <= j < len(turns):
                # No lower minimum on this side: up to the stretch's end.
                first, end = column.stretch(int(np.searchsorted(column.t, time)) - 1) or (0, 0)
                part = column.y[first:end]
                part = part[(column.t[first:end] < time) if step < 0
                            else (column.t[first:end] > time)]
                highest = max(highest, np.max(part) if part.size else -math.inf)
                # The stretch's end is fainter: no brighter moment that side.
                lowest &= bool(part.size) and part[0 if step < 0 else -1] > value
            else:
                lowest = False
            rises.append(highest - value)
        if min(rises) >= prominence or lowest:
            found.append(time)
    return found


_SIDE_TEXT = {1.0: "east", -1.0: "west"}


def find_events(columns, magnitude=None, constellation=None, constellation_at=None):
    """The events of one run, in time order (see the module's text)."""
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
    data = {name: values[keep] for name, values in raw.items()}
    if magnitude is not None:
        magnitude = magnitude[keep]
    if constellation is not None:
        constellation = constellation[keep]
    if len(t) < 3:
        return []

    def column(name, period=None):
        return _Column(t, data[name], QUANTUM.get(name, 0.0), period)

    elong = column("elong_deg")
    sun = column("sun_dist")
    obs = column("obs_dist")
    mag = _Column(t, magnitude) if magnitude is not None else None
    events = []

    # Conjunctions and oppositions in longitude: where the body's longitude
    # less the Sun's passes a multiple of 180 degrees.
    sun_lon, observer_dist, side_known = sun_longitude(
        t, data["ecl_lon_deg"], data["ecl_lat_deg"], data["elong_deg"], data["sun_dist"],
        data["obs_dist"], data["phase_deg"])
    ahead = _Column(t, data["ecl_lon_deg"] - sun_lon, period=360.0)
    with np.errstate(invalid="ignore"):
        weight = np.abs(np.sin(np.radians(ahead.y)))
    longitude_events = [
        (_longitude_pass(ahead, data["ecl_lon_deg"], sun_lon, weight, time, level),
         "conjunction" if level % 360.0 == 0.0 else "opposition")
        for time, level in ahead.steps(180.0)]
    observer = _Column(t, observer_dist)

    def side_at(time):
        """East where the body's longitude is ahead of the Sun's, by the
        interpolated difference at time; None where its stretch of rows
        leaves the Sun's image unknown."""
        row = int(np.clip(np.searchsorted(t, time), 0, len(t) - 1))
        if row > 0 and time - t[row - 1] < t[row] - time:
            row -= 1
        if not side_known[row]:
            return None
        return _SIDE_TEXT.get(float(np.sign(math.sin(math.radians(ahead.at(time))))))

    def conjunction_word(time):
        r, rho, big_r = sun.at(time), obs.at(time), observer.at(time)
        if not (math.isfinite(r) and math.isfinite(rho) and math.isfinite(big_r)) or r >= big_r:
            return "conjunction"
        return "inferior conjunction" if rho < big_r else "superior conjunction"

    def add(kind, label, time, side=None, detail=None):
        events.append((kind, label, time, side, detail))

    for time, kind in longitude_events:
        word = conjunction_word(time) if kind == "conjunction" else "opposition"
        add(kind, word + " in longitude", time, detail="longitude")

    # Extrema of elongation: oppositions and conjunctions only where the
    # longitude passes one in the same swing.
    turns = elong.extrema()
    for k, (time, value, sense) in enumerate(turns):
        earlier = [tt for tt, _, s in turns[:k] if s != sense]
        later = [tt for tt, _, s in turns[k + 1:] if s != sense]
        low = earlier[-1] if earlier else -math.inf
        high = later[0] if later else math.inf
        wanted = "opposition" if sense > 0 else "conjunction"
        passes = any(low < tt < high and kind == wanted for tt, kind in longitude_events)
        offset = 180.0 - value if sense > 0 else value
        if passes and offset <= NEAR_SUN_LINE_DEG:
            # At the extremum the body must stand off the Sun (or the point
            # opposite it) mostly in latitude, its longitude within a third
            # of that offset from the Sun's (or the opposite one), or within
            # half a degree, as near as the Sun's longitude is known there.
            off_longitude = abs((ahead.at(time) - (180.0 if sense > 0 else 0.0) + 180.0)
                                % 360.0 - 180.0)
            passes = off_longitude <= max(offset / 3.0, LONGITUDE_FLOOR_DEG)
        else:
            passes = False
        if passes:
            word = "opposition" if sense > 0 else conjunction_word(time)
            add(wanted, word + " in elongation", time, detail="elongation")
        else:
            side = side_at(time)
            kind = "greatest elongation" if sense > 0 else "least elongation"
            add(kind, kind + (" " + side if side else ""), time, side)

    for time, _direction in elong.crossings(90.0):
        side = side_at(time)
        add("quadrature", "quadrature" + (" " + side if side else ""), time, side)
    for time, _direction in column("phase_deg").crossings(90.0):
        add("dichotomy", "dichotomy (phase angle 90°)", time)

    for name, period, what in (("ra_hours", 24.0, "right ascension"),
                               ("ecl_lon_deg", 360.0, "longitude")):
        for time, _value, sense in column(name, period).extrema():
            turning = "retrograde" if sense > 0 else "direct"
            add("stationary", "stationary in %s, turning %s" % (what, turning), time,
                detail=what)

    for time, _value, sense in obs.extrema():
        if sense < 0:
            add("closest", "closest approach", time)
    for time, _value, sense in sun.extrema():
        add("perihelion" if sense < 0 else "aphelion",
            "perihelion" if sense < 0 else "aphelion", time)
    if mag is not None:
        for time in _prominent_minima(mag, BRIGHTNESS_PROMINENCE_MAG):
            add("brightest", "greatest brightness", time)

    if constellation is not None:
        for time, name in _constellation_entries(t, data, constellation, constellation_at):
            add("constellation", "enters %s" % name, time, detail=name)

    events.sort(key=lambda event: event[2])
    times = np.array([event[2] for event in events])
    ut = ut_of_tt(times) if len(times) else np.array([])
    result = []
    at = [column.values_at(times) if column is not None else np.full(len(times), np.nan)
          for column in (elong, sun, obs, mag)]
    for k, (kind, label, time, side, detail) in enumerate(events):
        result.append(Event(kind, label, time, float(at[0][k]), float(at[1][k]),
                            float(at[2][k]), float(at[3][k]),
                            None if ut is None else float(ut[k]), side, detail))
    return result


# Rows of one call of find_events when a run comes in pieces, and the rows
# of context kept on each side of a cut: far more than an event's window
# of rows (30 on a side at most) and a whole swing of elongation for most
# bodies.
BLOCK_ROWS = 200000
CONTEXT_ROWS = 2000


def events_of_pieces(pieces, constellation_at=None, block_rows=BLOCK_ROWS,
                     context_rows=CONTEXT_ROWS):
    """Yields the events of one run that comes as consecutive pieces, in
    time order, holding no more than block_rows and twice context_rows
    rows at once: for runs of millions of rows.

    Each piece maps the columns' names (as find_events takes them) to
    arrays of the same length, and may add "magnitude" and "constellation"
    arrays. The rows are gathered up to block_rows plus twice context_rows;
    find_events runs on them and the events before the last context_rows
    rows are final; the rows from twice context_rows before the end go on
    with the next pieces. An event is given once, by the block whose part
    of the run holds its time."""
    held = None
    done_until = -math.inf
    for piece in pieces:
        piece = {name: np.asarray(values) for name, values in _piece(piece).items()}
        held = piece if held is None else {name: np.concatenate((held[name], piece[name]))
                                           for name in held}
        count = len(held["day"])
        if count < block_rows + 2 * context_rows:
            continue
        cut = _cut_day(held["day"], count - context_rows)
        if cut is not None:
            for event in _events_of_block(held, constellation_at):
                if done_until <= event.jd_tt < cut:
                    yield event
            done_until = cut
        held = {name: values[count - 2 * context_rows:] for name, values in held.items()}
    if held is not None:
        for event in _events_of_block(held, constellation_at):
            if event.jd_tt >= done_until:
                yield event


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


def _events_of_block(held, constellation_at):
    if not np.isfinite(held["day"]).any():
        return []
    return find_events(held, held.get("magnitude"), held.get("constellation"),
                       constellation_at)


def _constellation_entries(t, data, names, constellation_at):
    """(time, abbreviation) of each entry into a constellation."""
    known = np.array([bool(name) for name in names])
    changes = np.flatnonzero(known[:-1] & known[1:] & (names[:-1] != names[1:]))
    if constellation_at is None:
        return [(float(t[row + 1]), str(names[row + 1])) for row in changes]
    ra = _Column(t, data["ra_hours"], period=24.0)
    dec = _Column(t, data["dec_deg"])
    found = []
    for row in changes:
        row = int(row)
        minutes = t[row] + np.arange(1, int(round((t[row + 1] - t[row]) * 1440.0)) + 1) / 1440.0
        ra_local, dec_local = ra.local(t[row] + 1e-9), dec.local(t[row] + 1e-9)
        if ra_local is None or dec_local is None:
            found.append((float(t[row + 1]), str(names[row + 1])))
            continue
        hours = np.mod(ra_local[1](minutes - ra_local[0]), 24.0)
        degrees = dec_local[1](minutes - dec_local[0])
        inside = np.asarray(constellation_at(hours, degrees, minutes), dtype=object)
        moved = np.flatnonzero(inside != names[row])
        time = minutes[moved[0]] if moved.size else t[row + 1]
        name = inside[moved[0]] if moved.size else names[row + 1]
        found.append((float(time), str(name)))
    return found

"""The track on the sky: where on the circle of hours it is drawn, the
days it is dated at, its place between rows, and its drawing, as lines
from row to row or as the cells of a grid its rows fall in.

A view of the run gives its track as a Track: the same record, and so the
same panel, for a run held whole (with its rows) and a long one (with the
cells its rows fell in)."""

import dataclasses
import math
import typing

import numpy as np

from keptab.plot.decimate import CURVE_POINTS
from keptab.plot.ticks import calendar_ticks

# Rows beyond which the sky track is drawn as the cells its rows fall in.
DENSE_TRACK = 20000
# The grid of cells (right ascension, declination) a dense track is drawn in.
PICTURE_CELLS = (700, 400)
MOST_TRACK_LABELS = 500
DIRECT_COLOUR, RETROGRADE_COLOUR = "tab:blue", "tab:orange"


def contiguous_hours(hours):
    """Shifts right ascensions by whole turns of 24 h so that the largest
    empty gap of the circle falls outside them. Returns (values, low, high,
    gap)."""
    known = np.sort(hours[np.isfinite(hours)] % 24.0)
    if not len(known):
        return hours.copy(), 0.0, 24.0, 24.0
    gaps = np.append(np.diff(known), known[0] + 24.0 - known[-1])
    widest = int(np.argmax(gaps))
    gap = float(gaps[widest])
    low = float(known[(widest + 1) % len(known)])
    return low + (hours - low) % 24.0, low, low + 24.0 - gap, gap


@dataclasses.dataclass(frozen=True)
class Placement:
    """The stretch of the circle the track is drawn on: from low to high
    hours, right ascensions shifted by whole turns to lie from cut on.
    circles: the track goes round the sky, drawn over 24 hours."""
    cut: float
    low: float
    high: float
    circles: bool

    def place(self, hours):
        return self.cut + (hours - self.cut) % 24.0

    @classmethod
    def around(cls, covered, kept):
        """The placement of a track that covers the stretch covered, (low,
        high, gap) as contiguous_hours gives it. A track that leaves an
        empty gap of two hours or more is shifted so that it stays in one
        piece even when it crosses 0 h. A track that goes round the sky is
        drawn over 24 hours starting at 0 h, or at the even hour opposite
        the stretch kept ((low, high), or None: its retrograde loops) when
        0 h would cut that in two."""
        low, high, gap = covered
        if gap >= 2.0:
            return cls(low, low, high, False)
        cut = 0.0
        if kept is not None:
            kept_low, kept_high = kept
            if math.floor(kept_low / 24.0) != math.floor(kept_high / 24.0):
                middle = (kept_low + kept_high) / 2.0
                cut = (2.0 * round(((middle + 12.0) % 24.0) / 2.0)) % 24.0
        return cls(cut, cut, cut + 24.0, True)

    @classmethod
    def of_hours(cls, hours, keep_whole):
        """The placement of the right ascensions hours, keeping the hours
        keep_whole in one piece."""
        covered = contiguous_hours(hours)[1:]
        kept = None
        if len(keep_whole) and np.isfinite(keep_whole).any():
            kept = contiguous_hours(keep_whole)[1:3]
        return cls.around(covered, kept)


@dataclasses.dataclass(frozen=True)
class TrackRows:
    """Every row of a track held whole: days, right ascensions (as the
    table gives them), declinations, retrograde flags, whether a row has a
    position, and the rows where the track turns between direct and
    retrograde."""
    days: np.ndarray
    ra: np.ndarray
    dec: np.ndarray
    flags: np.ndarray
    present: np.ndarray
    turns: np.ndarray


@dataclasses.dataclass(frozen=True)
class Track:
    """What the sky panel draws of a run's track. first, last: (ra, dec,
    day) of the first and last rows with a position; dated: (ra, dec, day)
    of the rows dated along it, gap the least number of days between the
    dates asked for; rows (a run held whole) or cells (per retrograde flag,
    the cells of keptab.plot.stream.TRACK_GRID a long run's rows fell in)."""
    placement: Placement
    dec_range: typing.Tuple[float, float]
    first: tuple
    last: tuple
    retrograde: bool
    dated: tuple
    gap: float
    rows: typing.Optional[TrackRows] = None
    cells: typing.Optional[dict] = None


def dated_days(present, low, high, label_every):
    """The days a track of present rows with a position from day low to
    high is dated at (every label_every days, else round calendar dates)
    and the least gap in days between them."""
    if present < 3:
        return np.array([]), 0.0
    if label_every:
        count = min(int((high - low) / label_every), MOST_TRACK_LABELS)
        return low + label_every * np.arange(1, count + 1), label_every
    ticks, gap = calendar_ticks(low, high, most=8)
    return np.array([jd for jd, _ in ticks]), gap


def retrograde_flags(longitudes):
    """True for a row whose ecliptic longitude falls toward the next one
    (the last row takes the step that leads to it)."""
    if len(longitudes) < 2:
        return np.zeros(len(longitudes), dtype=bool)
    step = (np.diff(longitudes) + 180.0) % 360.0 - 180.0
    step = np.append(step, step[-1])
    return step < 0


def track_at(days, ra, dec, times):
    """Right ascension (on the placed stretch) and declination at times
    between rows, linear between the two rows around each; NaN where a
    neighbour is missing or the track wraps between them."""
    if not len(times):
        return np.array([]), np.array([])
    after = np.clip(np.searchsorted(days, times), 1, len(days) - 1)
    before = after - 1
    fraction = np.clip((times - days[before]) / (days[after] - days[before]), 0.0, 1.0)
    x = ra[before] + fraction * (ra[after] - ra[before])
    y = dec[before] + fraction * (dec[after] - dec[before])
    x = np.where(np.abs(ra[after] - ra[before]) > 12.0, np.nan, x)
    return x, y


def draw_track(axes, x, y, flags, linewidths=(1.5, 2.2)):
    """Draws the track as segments from each point to the next, coloured
    by the flag of the point they start from, broken where a point is
    missing or the right ascension wraps round 24 h."""
    from matplotlib.collections import LineCollection
    if len(x) < 2:
        return
    good = np.isfinite(x[:-1]) & np.isfinite(y[:-1]) & np.isfinite(x[1:]) & \
        np.isfinite(y[1:]) & (np.abs(x[1:] - x[:-1]) <= 12.0)
    segments = np.stack([np.column_stack([x[:-1], y[:-1]]),
                         np.column_stack([x[1:], y[1:]])], axis=1)
    for flag, colour, width in ((False, DIRECT_COLOUR, linewidths[0]),
                                (True, RETROGRADE_COLOUR, linewidths[1])):
        chosen = good & (flags[:-1] == flag)
        if chosen.any():
            axes.add_collection(LineCollection(segments[chosen], colors=colour,
                                               linewidths=width, capstyle="round",
                                               joinstyle="round"))


def dense_cells(ra, dec, flags, extent, bins=PICTURE_CELLS):
    """Per retrograde flag, the cells of the picture's grid over extent
    (rows of declination, columns of right ascension) that rows fall in:
    lines joining rows picked from a track of many rows would cross the sky
    where the body never went."""
    x0, x1, y0, y1 = extent
    known = np.isfinite(ra) & np.isfinite(dec)
    cells = {}
    for flag in (False, True):
        chosen = known & (flags == flag)
        counts, _, _ = np.histogram2d(dec[chosen], ra[chosen], bins=(bins[1], bins[0]),
                                      range=((y0, y1), (x0, x1)))
        cells[flag] = counts > 0
    return cells


def picture_cells(grid, place, extent, bins=PICTURE_CELLS):
    """The picture's cells (rows of declination, columns of right
    ascension over extent) that the filled cells of grid (over 0 to 24 h
    and -90 to 90 degrees) overlap, their hours placed by place."""
    x0, x1, y0, y1 = extent
    cells = np.zeros((bins[1], bins[0]), dtype=bool)
    rows, columns = np.nonzero(grid)
    if not len(rows):
        return cells
    width, height = 24.0 / grid.shape[1], 180.0 / grid.shape[0]
    x = place((columns + 0.5) * width)
    y = -90.0 + (rows + 0.5) * height
    spans = []
    for centre, half, low, high, count in ((x, width / 2, x0, x1, bins[0]),
                                           (y, height / 2, y0, y1, bins[1])):
        size = (high - low) / count
        # A grid cell narrower than the picture's goes where its centre
        # falls; a wider one fills every cell of the picture it covers.
        reach = half if 2.0 * half > size else 0.0
        first = np.floor((centre - reach - low) / size).astype(np.int64)
        last = np.floor((centre + reach - low) / size).astype(np.int64)
        spans.append((np.clip(first, 0, count - 1), np.clip(last, 0, count - 1)))
    (xa, xb), (ya, yb) = spans
    for dx in range(int((xb - xa).max()) + 1):
        for dy in range(int((yb - ya).max()) + 1):
            ok = (xa + dx <= xb) & (ya + dy <= yb)
            cells[ya[ok] + dy, xa[ok] + dx] = True
    return cells


def draw_cells(axes, cells, extent):
    """Draws the filled cells (per retrograde flag, a boolean grid of rows
    of declination and columns of right ascension over extent), retrograde
    ones over direct ones; returns the centres of some of them, for keeping
    labels off the track."""
    x0, x1, y0, y1 = extent
    shape = cells[False].shape
    image = np.zeros(shape + (4,))
    filled = np.zeros(shape, dtype=bool)
    from matplotlib.colors import to_rgba
    for flag, colour in ((False, DIRECT_COLOUR), (True, RETROGRADE_COLOUR)):
        image[cells[flag]] = to_rgba(colour)
        filled |= cells[flag]
    axes.imshow(image, extent=(x0, x1, y0, y1), origin="lower", aspect="auto",
                interpolation="nearest", zorder=2)
    rows, columns = np.nonzero(filled)
    step = max(1, len(rows) // CURVE_POINTS)
    xs = x0 + (columns[::step] + 0.5) * (x1 - x0) / shape[1]
    ys = y0 + (rows[::step] + 0.5) * (y1 - y0) / shape[0]
    return list(zip(xs, ys))

"""What a reading of a long run keeps as its rows go by, block by block,
so that memory is set by the block, not by the run: the points of its
curves (Extremes), the turns of its series (Turns, SeriesTurns) and its
track (LongTrack: the cells its rows fall in, the hours it covers, its
ends and new years), gathered together by LongRun."""

import math

import numpy as np

import keptab.dates
from keptab.plot.decimate import CURVE_POINTS

# The grid a long track's rows are recorded in: cells of right ascension
# (0 to 24 h) and of declination (-90 to 90 degrees), a few times finer
# than the cells it is drawn in.
TRACK_GRID = (4096, 4096)
# Bins of right ascension in which a long track's least and greatest hours
# are kept, for placing its stretch of the circle.
HOUR_BINS = 1 << 16


class Extremes:
    """The points kept of one long curve, fed in pieces: per bucket of rows
    those of its least and greatest values, the first and last row and the
    rows on either side of a missing value. The buckets are a power of two
    of rows long and double (two merged into one) as the rows come, so
    that at the end there are at most `buckets` of them."""

    def __init__(self, buckets=CURVE_POINTS // 2):
        self.buckets = buckets
        self.size = 1
        self.count = 0
        self.ids = []  # per bucket: its number, then (value, day) of its least and greatest
        self.least = []
        self.greatest = []
        self.kept = []  # (days, values) of rows always kept
        self.last = None  # (day, value) of the row before

    def add(self, days, values):
        n = len(values)
        if not n:
            return
        missing = np.isnan(values)
        if self.last is None:
            self.kept.append((days[:1], values[:1]))
            joined_days, joined_values = days, values
        else:
            joined_days = np.concatenate(([self.last[0]], days))
            joined_values = np.concatenate(([self.last[1]], values))
        joined_missing = np.isnan(joined_values)
        edges = np.flatnonzero(joined_missing[1:] != joined_missing[:-1])
        if len(edges):
            rows = np.union1d(edges, edges + 1)
            self.kept.append((joined_days[rows], joined_values[rows]))
        self.last = (days[-1], values[-1])
        ids = (self.count + np.arange(n)) // self.size
        self.count += n
        starts = np.flatnonzero(np.concatenate(([True], ids[1:] != ids[:-1])))
        lengths = np.diff(np.append(starts, n))
        segment = np.repeat(np.arange(len(starts)), lengths)
        found = []
        for fill, reduce in ((np.inf, np.minimum), (-np.inf, np.maximum)):
            v = np.where(missing, fill, values)
            best = reduce.reduceat(v, starts)
            hit = np.flatnonzero(v == best[segment])
            _, first = np.unique(segment[hit], return_index=True)
            row = hit[first]
            found.append(np.column_stack((best, days[row])))
        self.ids.append(ids[starts])
        self.least.append(found[0])
        self.greatest.append(found[1])
        if sum(len(i) for i in self.ids) > 4 * self.buckets:
            self._join()
            while len(self.ids[0]) > 2 * self.buckets:
                self._halve()

    def _join(self):
        ids = np.concatenate(self.ids)
        least = np.concatenate(self.least)
        greatest = np.concatenate(self.greatest)
        # A bucket cut by the end of a piece: its two parts become one,
        # the earlier row winning a tie.
        same = np.flatnonzero(ids[1:] == ids[:-1])
        for k in same[::-1]:
            if least[k + 1, 0] < least[k, 0]:
                least[k] = least[k + 1]
            if greatest[k + 1, 0] > greatest[k, 0]:
                greatest[k] = greatest[k + 1]
        keep = np.ones(len(ids), dtype=bool)
        keep[same + 1] = False
        self.ids, self.least, self.greatest = [ids[keep]], [least[keep]], [greatest[keep]]

    def _halve(self):
        ids, least, greatest = self.ids[0], self.least[0], self.greatest[0]
        if len(ids) % 2:
            ids = np.append(ids, ids[-1] + 1)
            least = np.vstack((least, [[np.inf, np.nan]]))
            greatest = np.vstack((greatest, [[-np.inf, np.nan]]))
        least, greatest = least.reshape(-1, 2, 2), greatest.reshape(-1, 2, 2)
        right = least[:, 1, 0] < least[:, 0, 0]
        least = np.where(right[:, None], least[:, 1], least[:, 0])
        right = greatest[:, 1, 0] > greatest[:, 0, 0]
        greatest = np.where(right[:, None], greatest[:, 1], greatest[:, 0])
        self.ids, self.least, self.greatest = [ids[::2] // 2], [least], [greatest]
        self.size *= 2

    def points(self):
        """(days, values) of the points kept, in day order."""
        self._join()
        while len(self.ids[0]) > self.buckets:
            self._halve()
        parts = [(self.least[0][:, 1], self.least[0][:, 0]),
                 (self.greatest[0][:, 1], self.greatest[0][:, 0])]
        days = np.concatenate([d for d, _ in parts])
        values = np.concatenate([v for _, v in parts])
        known = np.isfinite(values)
        days, values = days[known], values[known]
        extra = self.kept + ([(np.array([self.last[0]]), np.array([self.last[1]]))]
                             if self.last is not None else [])
        days = np.concatenate([days] + [d for d, _ in extra])
        values = np.concatenate([values] + [v for _, v in extra])
        days, first = np.unique(days, return_index=True)
        return days, values[first]


class Turns:
    """How many times a daily series turns (its extremes: the sign of its
    steps changes), fed in pieces; given the values themselves through
    add_steps, how many times they change sign."""

    def __init__(self):
        self.count = 0
        self.sign = 0.0
        self.last = None

    def add_steps(self, steps):
        sign = np.sign(steps)
        sign = sign[np.isfinite(sign) & (sign != 0)]
        if not len(sign):
            return
        if self.sign:
            sign = np.concatenate(([self.sign], sign))
        self.count += int(np.count_nonzero(sign[1:] != sign[:-1]))
        self.sign = sign[-1]

    def steps(self, values):
        """The steps from the value before to each of values."""
        joined = values if self.last is None else np.concatenate(([self.last], values))
        self.last = values[-1]
        return np.diff(joined)

    def add(self, values):
        if len(values):
            self.add_steps(self.steps(values))


def hour_steps(steps):
    """The steps of right ascension as numpy.unwrap makes them (period 24)."""
    wrapped = np.mod(steps + 12.0, 24.0) - 12.0
    wrapped[(wrapped == -12.0) & (steps > 0)] = 12.0
    return np.where(np.abs(steps) < 12.0, steps, wrapped)


class SeriesTurns:
    """The turns of the series whose events the panels mark, fed the run's
    rows in pieces (a run held whole is one piece): the extremes of the
    elongation and the two distances, the turns of the ecliptic longitude
    and of the right ascension across 360 degrees and 24 hours, and the
    passes of the phase angle through 90 degrees (as "phase_deg")."""

    NAMES = ("elong_deg", "obs_dist", "sun_dist", "ecl_lon_deg", "ra_hours", "phase_deg")

    def __init__(self):
        self.turns = {name: Turns() for name in self.NAMES}

    def add(self, piece):
        if not len(piece["day"]):
            return
        for name in ("elong_deg", "obs_dist", "sun_dist"):
            self.turns[name].add(piece[name])
        lon = self.turns["ecl_lon_deg"]
        lon.add_steps(np.nan_to_num((lon.steps(piece["ecl_lon_deg"]) + 180.0) % 360.0 - 180.0))
        ra = self.turns["ra_hours"]
        ra.add_steps(hour_steps(ra.steps(np.nan_to_num(piece["ra_hours"]))))
        self.turns["phase_deg"].add_steps(piece["phase_deg"] - 90.0)

    def counts(self):
        return {name: turns.count for name, turns in self.turns.items()}


def hour_bins():
    """Per bin of HOUR_BINS over 0 to 24 h, the least and greatest hour
    seen in it (inf and -inf where none was)."""
    return np.stack((np.full(HOUR_BINS, np.inf), np.full(HOUR_BINS, -np.inf)))


def add_hours(bins, hours):
    hours = hours[np.isfinite(hours)] % 24.0
    if not len(hours):
        return
    at = grid_cell(hours, 0.0, 24.0, HOUR_BINS)
    np.minimum.at(bins[0], at, hours)
    np.maximum.at(bins[1], at, hours)


def merge_hours(bins, more):
    np.minimum(bins[0], more[0], out=bins[0])
    np.maximum(bins[1], more[1], out=bins[1])


def grid_cell(values, low, span, cells):
    return np.clip(((values - low) * (cells / span)).astype(np.int64), 0, cells - 1)


def binned_contiguous_hours(bins):
    """The stretch of the circle the hours kept in bins cover, as
    keptab.plot.track.contiguous_hours finds it for the hours themselves:
    (low, high, gap), or None without any. Gaps inside a bin are not seen:
    the widest gap is exact when it is wider than a bin."""
    occupied = np.flatnonzero(np.isfinite(bins[0]))
    if not len(occupied):
        return None
    least, greatest = bins[0][occupied], bins[1][occupied]
    gaps = np.append(least[1:] - greatest[:-1], least[0] + 24.0 - greatest[-1])
    widest = int(np.argmax(gaps))
    gap = float(gaps[widest])
    low = float(least[(widest + 1) % len(least)])
    return low, low + 24.0 - gap, gap


class LongTrack:
    """What the picture draws of a long track, fed in pieces: the cells of
    TRACK_GRID its rows fall in (direct and retrograde), the least and
    greatest hours per bin of right ascension (all rows, and the rows from
    the first to the last turn between direct and retrograde), the range
    of declination and the first and last rows."""

    def __init__(self):
        self.cells = {flag: np.zeros(TRACK_GRID[::-1], dtype=bool) for flag in (False, True)}
        self.hours = hour_bins()
        self.kept_hours = hour_bins()
        self.pending_hours = hour_bins()
        self.pending = None  # the last row: its flag waits for the next one
        self.before = None  # (present, flag) of the row before those flagged next
        self.turned = False
        self.dec_range = [np.inf, -np.inf]
        self.first = self.last = None  # (ra, dec, day) of the first and last present rows
        self.retrograde = False
        self.present = 0
        self.count = 0
        # The first present row on or after each new year's day, for the
        # dates a long track is ticked at: (present row, ra, dec, day).
        self.years = {}

    def _new_years(self, days, ra, dec):
        # Past the last present day before these rows: a day on or before
        # it has its row there.
        after = self.last[2] if self.present else -math.inf
        try:
            first_year = keptab.dates.jd_to_calendar(float(max(after, days[0])))[0]
            last_year = keptab.dates.jd_to_calendar(float(days[-1]))[0]
        except keptab.dates.DateError:
            return  # no calendar: the dates are found by reading the run again
        for year in range(first_year, last_year + 1):
            try:
                jd = keptab.dates.calendar_to_jd(year, 1, 1)
            except keptab.dates.DateError:
                continue
            if not after < jd <= days[-1]:
                continue
            at = int(np.searchsorted(days, jd))
            self.years[jd] = (self.present + at, ra[at], dec[at], days[at])

    def add(self, day, ra, dec, lon):
        rows = (day, ra, dec, lon)
        if self.pending is not None:
            rows = tuple(np.concatenate(([p], r)) for p, r in zip(self.pending, rows))
        if len(rows[0]) < 2:
            self.pending = tuple(r[-1] for r in rows)
            return
        step = (np.diff(rows[3]) + 180.0) % 360.0 - 180.0
        self.pending = tuple(r[-1] for r in rows)
        self._flagged(*(r[:-1] for r in rows[:3]), step < 0)

    def finish(self):
        if self.pending is not None:
            flag = self.before[1] if self.before is not None else False
            self._flagged(*(np.array([p]) for p in self.pending[:3]), np.array([flag]))
            self.pending = None

    def _flagged(self, day, ra, dec, flags):
        present = np.isfinite(ra) & np.isfinite(dec)
        add_hours(self.hours, ra)
        for flag in (False, True):
            chosen = present & (flags == flag)
            self.cells[flag][grid_cell(dec[chosen], -90.0, 180.0, TRACK_GRID[1]),
                             grid_cell(ra[chosen] % 24.0, 0.0, 24.0, TRACK_GRID[0])] = True
        where = np.flatnonzero(present)
        if len(where):
            self._new_years(day[where], ra[where], dec[where])
            self.retrograde = self.retrograde or bool(flags[where].any())
            self.dec_range = [min(self.dec_range[0], float(dec[where].min())),
                              max(self.dec_range[1], float(dec[where].max()))]
            if self.first is None:
                self.first = (ra[where[0]], dec[where[0]], day[where[0]])
            self.last = (ra[where[-1]], dec[where[-1]], day[where[-1]])
        self.present += len(where)
        # Turns between direct and retrograde, as rows of this piece.
        if self.before is None:
            turns = np.flatnonzero(present[1:] & present[:-1] & (flags[1:] != flags[:-1])) + 1
        else:
            was_present = np.concatenate(([self.before[0]], present))
            was_flag = np.concatenate(([self.before[1]], flags))
            turns = np.flatnonzero(was_present[1:] & was_present[:-1] &
                                   (was_flag[1:] != was_flag[:-1]))
        begin = 0
        if len(turns):
            if not self.turned:
                begin = int(turns[0])
                self.turned = True
            add_hours(self.pending_hours, ra[begin:turns[-1] + 1])
            merge_hours(self.kept_hours, self.pending_hours)
            self.pending_hours = hour_bins()
            add_hours(self.pending_hours, ra[turns[-1] + 1:])
        elif self.turned:
            add_hours(self.pending_hours, ra)
        self.before = (bool(present[-1]), bool(flags[-1]))
        self.count += len(day)


class LongRun:
    """What the first reading keeps of a long run (its drawable rows, in
    pieces): the points of its curves, the turns of its series and its
    track. finish() after the last piece."""

    CURVES = ("sun_dist", "obs_dist", "elong_deg", "phase_deg", "illum_frac")

    def __init__(self):
        self.curves = {name: Extremes() for name in self.CURVES}
        self.turns = SeriesTurns()
        self.track = LongTrack()

    def add(self, piece):
        if not len(piece["day"]):
            return
        days = piece["day"]
        for name, extremes in self.curves.items():
            extremes.add(days, piece[name])
        self.turns.add(piece)
        self.track.add(days, piece["ra_hours"], piece["dec_deg"], piece["ecl_lon_deg"])

    def finish(self):
        self.track.finish()

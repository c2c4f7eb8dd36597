"""The run drawn, as the picture asks for it: one protocol, View, with two
implementations. HeldView answers from the run's whole columns; LongView,
for a run too long to hold, from what its first reading kept (a
keptab.plot.stream.LongRun) and from further readings of the run, block
by block, for its magnitudes, the days shaded, its events and the dates
on its track. The panels are drawn from either the same way."""

import collections
import typing

import numpy as np

import keptab.bodies
import keptab.events
import keptab.sky
from keptab.plot.decimate import curve_points
from keptab.plot.marks import MOST_CONSTELLATIONS
from keptab.plot.run import COLUMNS
from keptab.plot.shading import days_inside
from keptab.plot.stream import Extremes, SeriesTurns, Turns, binned_contiguous_hours
from keptab.plot.track import (Placement, Track, TrackRows, dated_days, retrograde_flags,
                               track_at)


class View(typing.Protocol):
    """What the picture asks of the run drawn.

    magnitude: whether its apparent magnitude is drawn (the magnitude is
    known and some row has one); shaded_days: how many of its days fall
    in the spans of days shaded."""

    magnitude: bool
    shaded_days: int

    def curve(self, name):
        """(days, values) of the points drawn of a column's curve (or of
        "magnitude")."""

    def turns(self):
        """The counts of keptab.plot.stream.SeriesTurns for the run, with
        "magnitude" when it is drawn."""

    def events(self, constellations, wanted):
        """(events, entries): the run's events, with constellations the
        number of its entries into constellations. The events are found
        when wanted or when constellations finds an entry, and hold the
        entries only when they are at most MOST_CONSTELLATIONS."""

    def track(self):
        """The run's keptab.plot.track.Track, None when no row has a
        position."""

    def track_at(self, times, placement):
        """(ra, dec) of the track placed by placement at the events' times,
        NaN where it cannot be told."""

    def value_at(self, time, column):
        """A column's value at an event's time, between rows."""


def magnitudes(rows, params, bodies):
    """The apparent magnitude of each of rows (the table's columns)."""
    sun = keptab.bodies.sun_direction(bodies, rows["day"]) if bodies is not None else None
    return np.asarray(keptab.sky.apparent_magnitude(
        params, rows["sun_dist"], rows["obs_dist"], rows["phase_deg"], jd=rows["day"],
        ra_hours=rows["ra_hours"], dec_deg=rows["dec_deg"], sun_direction=sun), dtype=float)


def constellation_entries(names):
    return int(np.count_nonzero(names[1:] != names[:-1]))


class HeldView:
    """A run held whole: its drawable columns. params, bodies: the observed
    body's magnitude parameters and the Bodies (either None); spans: the
    spans of days shaded (None: none); label_every: the track's dates."""

    def __init__(self, columns, params=None, bodies=None, spans=None, label_every=None):
        self.columns = columns
        self.days = columns["day"]
        self.values = dict(columns)
        self.label_every = label_every
        self.almanac = keptab.events.almanac_of(bodies, params)  # the listing's events
        self.magnitude_values = None
        if params is not None:
            values = magnitudes(columns, params, bodies)
            if np.isfinite(values).any():
                self.magnitude_values = self.values["magnitude"] = values
        self.magnitude = self.magnitude_values is not None
        self.shaded_days = days_inside(self.days, spans) if spans is not None else 0

    def curve(self, name):
        return curve_points(self.days, self.values[name])

    def turns(self):
        series = SeriesTurns()
        series.add(self.columns)
        counts = series.counts()
        if self.magnitude:
            turns = Turns()
            turns.add(self.magnitude_values)
            counts["magnitude"] = turns.count
        return counts

    def events(self, constellations, wanted):
        names, entries = None, 0
        if constellations:
            names = keptab.sky.constellation(self.columns["ra_hours"], self.columns["dec_deg"],
                                             self.days)
            entries = constellation_entries(names)
            if entries > MOST_CONSTELLATIONS:
                names = None
        if not wanted and not entries:
            return [], entries
        return keptab.events.find_events(self.columns, magnitude=self.magnitude_values,
                                         constellation=names,
                                         constellation_at=keptab.sky.constellation,
                                         almanac=self.almanac), entries

    def track(self):
        days, dec, ra = self.days, self.columns["dec_deg"], self.columns["ra_hours"]
        flags = retrograde_flags(self.columns["ecl_lon_deg"])
        present = np.isfinite(ra) & np.isfinite(dec)
        if not present.any():
            return None
        turns = np.flatnonzero(present[1:] & present[:-1] & (flags[1:] != flags[:-1])) + 1
        keep = ra[turns.min():turns.max() + 1] if len(turns) else np.array([])
        usable = np.flatnonzero(present)
        first, last = usable[[0, -1]]
        wanted, gap = dated_days(len(usable), float(days[first]), float(days[last]),
                                 self.label_every)
        # The first row with a position on or after each day wanted, not the
        # first or last such row.
        at = np.searchsorted(days[usable], wanted)
        rows = usable[np.unique(at[(at > 0) & (at < len(usable) - 1)])]
        known_dec = dec[present]
        return Track(Placement.of_hours(ra, keep),
                     (float(known_dec.min()), float(known_dec.max())),
                     (ra[first], dec[first], days[first]), (ra[last], dec[last], days[last]),
                     bool(flags[present].any()),
                     tuple((ra[i], dec[i], days[i]) for i in rows), gap,
                     rows=TrackRows(days, ra, dec, flags, present, turns))

    def track_at(self, times, placement):
        return track_at(self.days, placement.place(self.columns["ra_hours"]),
                        self.columns["dec_deg"], times)

    def value_at(self, time, column):
        return np.interp(time, self.days, self.values[column])


# Rows kept on each side of an event's time for its place and values.
WINDOW_ROWS = 5


class LongView:
    """A long run: the curves and counts its first reading kept (long, a
    keptab.plot.stream.LongRun; drawable: its drawable rows); the
    magnitude, the days shaded, the events and the dates on the track from
    further readings, pieces(columns) giving the run's drawable rows again
    block by block. params, bodies, spans, label_every: as for HeldView."""

    def __init__(self, long, drawable, pieces, params=None, bodies=None, spans=None,
                 label_every=None):
        self.long = long
        self.drawable = drawable
        self.pieces = pieces
        self.label_every = label_every
        self.params, self.bodies = params, bodies
        self.almanac = keptab.events.almanac_of(bodies, params)  # the listing's events
        self.magnitude = False
        self.magnitude_curve = self.magnitude_turns = None
        self.shaded_days = 0
        self.windows = {}  # per event's time, the rows around it
        self.joined = None
        self.wanted = None  # the days the track is dated at, and their least gap
        self.labels = None  # per day wanted, (present row, ra, dec, day) or None
        if params is not None or spans is not None:
            self._read_magnitudes(spans)

    def _read_magnitudes(self, spans):
        """A reading of the run for its magnitudes and its days shaded."""
        curve, turns, finite = Extremes(), Turns(), False
        for piece in self.pieces(COLUMNS):
            if self.params is not None:
                values = magnitudes(piece, self.params, self.bodies)
                finite = finite or bool(np.isfinite(values).any())
                curve.add(piece["day"], values)
                turns.add(values)
            if spans is not None:
                self.shaded_days += days_inside(piece["day"], spans)
        if finite:
            self.magnitude = True
            self.magnitude_curve, self.magnitude_turns = curve, turns

    def curve(self, name):
        if name == "magnitude":
            return self.magnitude_curve.points()
        return self.long.curves[name].points()

    def turns(self):
        counts = self.long.turns.counts()
        if self.magnitude:
            counts["magnitude"] = self.magnitude_turns.count
        return counts

    def events(self, constellations, wanted):
        """The events, from a reading of the run in pieces as keptab-events
        finds them, when they are wanted or constellations; with them, the
        rows around each event's time (for its place on the track and its
        values) and the rows the track's dates go on, unless the first
        reading found those at new years."""
        self.wanted = self._track_days()
        track = self.long.track
        self.labels = {}
        dated = not self.label_every and all(jd in track.years for jd in self.wanted[0])
        if dated:
            for k, jd in enumerate(self.wanted[0]):
                entry = track.years[jd]
                self.labels[k] = entry if 0 < entry[0] < track.present - 1 else None
        needed = wanted or constellations
        if not needed and dated:
            return [], 0
        found = []
        entries = [0, None]
        history = collections.deque()
        columns = COLUMNS if needed else ("day", "ra_hours", "dec_deg")

        def pieces():
            offset = [0, 0]  # rows and present rows before the piece
            for piece in self.pieces(columns):
                if not dated:
                    self._label_rows(piece, offset[1])
                if needed:
                    if self.magnitude:
                        piece["magnitude"] = magnitudes(piece, self.params, self.bodies)
                    if constellations:
                        names = keptab.sky.constellation(piece["ra_hours"], piece["dec_deg"],
                                                         piece["day"])
                        joined = names if entries[1] is None else \
                            np.concatenate(([entries[1]], names))
                        entries[0] += constellation_entries(joined)
                        entries[1] = names[-1] if len(names) else entries[1]
                        piece["constellation"] = names
                    history.append((offset[0], piece))
                    while sum(len(p["day"]) for _, p in history) - len(piece["day"]) > \
                            keptab.events.BLOCK_ROWS + 4 * keptab.events.CONTEXT_ROWS:
                        history.popleft()
                    yield piece
                offset[0] += len(piece["day"])
                offset[1] += int(np.count_nonzero(np.isfinite(piece["ra_hours"]) &
                                                  np.isfinite(piece["dec_deg"])))

        for event in keptab.events.events_of_pieces(
                pieces(), constellation_at=keptab.sky.constellation if constellations else None,
                almanac=self.almanac):
            found.append(event)
            self._keep_window(event.jd_tt, history)
        if not needed:
            return [], 0
        if entries[0] > MOST_CONSTELLATIONS:
            found = [event for event in found if event.kind != "constellation"]
        return found, entries[0]

    def _keep_window(self, time, history):
        """The rows around time, from the pieces still held, for track_at
        and the values between rows."""
        if time in self.windows or not np.isfinite(time):
            return
        offset = history[0][0]
        key = (offset, history[-1][0])
        if self.joined is None or self.joined[0] != key:
            names = ("day", "ra_hours", "dec_deg", "illum_frac", "elong_deg", "sun_dist",
                     "obs_dist") + (("magnitude",) if self.magnitude else ())
            self.joined = (key, {name: np.concatenate([p[name] for _, p in history])
                                 for name in names})
        joined = self.joined[1]
        after = int(np.clip(offset + np.searchsorted(joined["day"], time), 1,
                            self.drawable - 1)) - offset
        if after < 1:
            return
        lo, hi = max(0, after - WINDOW_ROWS - 1), min(len(joined["day"]), after + WINDOW_ROWS)
        self.windows[time] = {name: values[lo:hi] for name, values in joined.items()}

    def _track_days(self):
        track = self.long.track
        if track.first is None:
            return np.array([]), 0.0
        return dated_days(track.present, float(track.first[2]), float(track.last[2]),
                          self.label_every)

    def _label_rows(self, piece, present_before):
        """The rows of the piece that date the track: the first present row
        on or after each day wanted, but not the first or last present row."""
        wanted, _ = self.wanted
        present = np.flatnonzero(np.isfinite(piece["ra_hours"]) & np.isfinite(piece["dec_deg"]))
        if not len(present) or not len(wanted):
            return
        days = piece["day"][present]
        at = np.searchsorted(days, wanted)
        for k in np.flatnonzero(at < len(days)):
            if k in self.labels:
                continue
            row = present_before + int(at[k])
            if 0 < row < self.long.track.present - 1:
                i = present[at[k]]
                self.labels[k] = (row, piece["ra_hours"][i], piece["dec_deg"][i], piece["day"][i])
            else:
                self.labels[k] = None

    def track(self):
        track = self.long.track
        if track.first is None:
            return None
        if self.labels is None:
            self.events(constellations=False, wanted=False)  # a reading for the dates only
        kept = binned_contiguous_hours(track.kept_hours) if track.turned else None
        placement = Placement.around(binned_contiguous_hours(track.hours),
                                     kept[:2] if kept is not None else None)
        rows = sorted({entry for entry in self.labels.values() if entry is not None})
        return Track(placement, tuple(track.dec_range), track.first, track.last,
                     track.retrograde, tuple((ra, dec, day) for _, ra, dec, day in rows),
                     self.wanted[1], cells=track.cells)

    def track_at(self, times, placement):
        xs, ys = [], []
        for time in times:
            window = self.windows.get(time)
            if window is None:
                xs.append(np.nan)
                ys.append(np.nan)
                continue
            x, y = track_at(window["day"], placement.place(window["ra_hours"]),
                            window["dec_deg"], np.array([time]))
            xs.append(x[0])
            ys.append(y[0])
        return np.array(xs), np.array(ys)

    def value_at(self, time, column):
        window = self.windows.get(time)
        if window is None:
            return np.nan
        return np.interp(time, window["day"], window[column])


def view_of(found, pieces, params=None, bodies=None, spans=None, label_every=None):
    """The view of the run the first reading found (a
    keptab.plot.run.RunRows): held whole, or long with pieces(columns)
    reading it again."""
    if found.long is None:
        return HeldView(found.columns(), params, bodies, spans, label_every)
    return LongView(found.long, found.drawable, pieces, params, bodies, spans, label_every)

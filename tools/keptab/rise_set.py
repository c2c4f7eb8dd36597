"""When a body seen from a site crosses an altitude, and when it crosses
the meridian: rising, transit and setting, and the spans above a level.

A Track (keptab.site) gives the body's airless altitude, hour angle and
declination at any TT instant. Between an upper and a lower culmination
the altitude only falls, and between a lower and an upper one it only
rises (the declination changes far too slowly to turn it), so each such
stretch holds at most one crossing of a level, bracketed by its ends:

  culminations(track, first, last)
      every upper and lower transit from first - 1 to last + 1: the
      instant the hour angle is 0 (or 180 degrees) after each half day,
      found by stepping the hour angle at the sidereal rate to below
      TOLERANCE_DAYS (three or four rounds for a planet).
  Band(track, level_deg, culminations)
      the crossings of the level on every stretch whose ends lie on both
      sides of it, by Newton's method on the altitude kept within the
      bracket (bisecting where a step leaves it), to TOLERANCE_DAYS; then
      whether the body is up at any instant, and the first, the last and
      the time up within any windows.
  daily(band, starts, ends)
      for each day [start, end): the first rising, transit and setting in
      it, the transit's altitude, the azimuths of rising and setting, and
      "always up" or "never up" for a day without a crossing.

All of it runs on whole arrays of days at once.
"""

import math

import numpy as np

import keptab.site

RATE = keptab.site.SIDEREAL_RATE  # radians of hour angle per day
TOLERANCE_DAYS = 1e-7  # 0.009 s
ROUNDS = 40
# The almanacs' horizon for a planet's centre: 34' of refraction.
HORIZON_DEG = -34.0 / 60.0
ALWAYS_UP, RISES_AND_SETS, NEVER_UP = 1, 0, -1


def _wrap(angle):
    return np.remainder(angle + math.pi, 2.0 * math.pi) - math.pi


def transits(track, starts, upper=True):
    """The first upper (or lower) transit at or after each start, TT."""
    starts = np.asarray(starts, dtype=np.float64)
    target = 0.0 if upper else math.pi
    hour = track.hour_angle(starts)
    t = starts + np.remainder(target - hour, 2.0 * math.pi) / RATE
    active = np.arange(len(t))
    for _ in range(ROUNDS):
        if not len(active):
            break
        hour = track.hour_angle(t[active])
        step = _wrap(target - hour) / RATE
        t[active] += step
        active = active[np.abs(step) > TOLERANCE_DAYS]
    # The body's own motion can carry the transit next to a start to just
    # before it: the one after it is then the start's.
    early = t < starts - TOLERANCE_DAYS
    if early.any():
        t[early] = transits(track, t[early] + 0.25, upper)
    return t


def _distinct(times):
    times = np.sort(times)
    keep = np.ones(len(times), bool)
    keep[1:] = np.diff(times) > 1e-4
    return times[keep]


class Culminations:
    """The upper and lower transits, in time order: times (TT), upper
    (bool) and alt (airless, radians)."""

    def __init__(self, track, first, last):
        # Every upper transit is the first after one of the half days; a
        # lower one follows each upper one by about half a day.
        starts = np.arange(first - 1.0, last + 1.0, 0.5)
        up = _distinct(transits(track, starts, True))
        low = _distinct(transits(track, np.concatenate([[up[0] - 0.9], up + 0.25]), False))
        order = np.argsort(np.concatenate([up, low]), kind="stable")
        self.times = np.concatenate([up, low])[order]
        self.upper = np.concatenate([np.ones(len(up), bool), np.zeros(len(low), bool)])[order]
        self.alt = track.altitude(self.times)
        self.track = track
        self._middle_dec = None

    def middle_declinations(self):
        """The declination (radians) at the middle of each stretch between
        culminations, worked out once for all the levels crossed on them."""
        if self._middle_dec is None:
            self._middle_dec = self.track.declination(0.5 * (self.times[:-1] + self.times[1:]))
        return self._middle_dec

    def uppers(self):
        return self.times[self.upper]


def culminations(track, first, last):
    return Culminations(track, first, last)


def crossings(track, culm, level):
    """The times (TT) and directions (True for rising) of the crossings of
    level (radians) between culminations, in time order."""
    lo_t, hi_t = culm.times[:-1], culm.times[1:]
    a0, a1 = culm.alt[:-1], culm.alt[1:]
    stretch = culm.upper[:-1] != culm.upper[1:]
    rising = ~culm.upper[:-1]
    found = stretch & ((a0 - level) * (a1 - level) < 0.0)
    lo, hi, rising = lo_t[found], hi_t[found], rising[found]
    sign = np.where(rising, 1.0, -1.0)
    # The first guess: where the hour angle of the level is reached, with
    # the declination of the stretch's middle.
    site_lat = math.radians(track.site.lat_deg)
    dec = culm.middle_declinations()[found]
    cos_h = (math.sin(level) - math.sin(site_lat) * np.sin(dec)) / (
        math.cos(site_lat) * np.cos(dec))
    half = np.arccos(np.clip(cos_h, -1.0, 1.0)) / RATE
    t = np.where(rising, hi - half, lo + half)
    t = np.clip(t, lo, hi)
    out = t.copy()
    active = np.arange(len(t))
    for _ in range(ROUNDS):
        if not len(active):
            break
        alt, hour, dec = track.state(t)
        g = sign * (alt - level)
        below = g < 0.0
        lo = np.where(below, t, lo)
        hi = np.where(below, hi, t)
        rate = -RATE * math.cos(site_lat) * np.cos(dec) * np.sin(hour) / np.maximum(
            np.cos(alt), 1e-9)
        with np.errstate(divide="ignore", invalid="ignore"):
            new = t - g / (sign * rate)
        bad = ~(new > lo) | ~(new < hi)
        new = np.where(bad, 0.5 * (lo + hi), new)
        done = np.abs(new - t) < TOLERANCE_DAYS
        out[active] = new
        keep = ~done
        active, t, lo, hi, sign = active[keep], new[keep], lo[keep], hi[keep], sign[keep]
    return out, rising


class Band:
    """When a track stands above a level (degrees, airless): the crossings
    (rises, sets: TT), and for windows of time whether it is up, the first
    and last moment up in them and the time up."""

    def __init__(self, track, level_deg, culm):
        self.track, self.culm, self.level_deg = track, culm, level_deg
        level = math.radians(level_deg)
        times, rising = crossings(track, culm, level)
        order = np.argsort(times, kind="stable")
        self.events, self.up_after = times[order], rising[order]
        self.rises, self.sets = self.events[self.up_after], self.events[~self.up_after]
        self.start = culm.times[0]
        self.up_first = culm.alt[0] > level
        # The time up from start to each event.
        before = np.concatenate([[self.up_first], self.up_after[:-1]]) if len(self.events) else []
        lengths = np.diff(np.concatenate([[self.start], self.events]))
        self.cumulative = np.cumsum(lengths * before) if len(self.events) else np.zeros(0)

    def _index(self, t):
        return np.searchsorted(self.events, t, side="right") - 1

    def up(self, t):
        j = self._index(t)
        return np.where(j >= 0, self.up_after[np.maximum(j, 0)] if len(self.events) else False,
                        self.up_first)

    def time_up(self, a, b):
        """Days up between a and b (NaN where either is)."""
        return self._up_until(b) - self._up_until(a)

    def _up_until(self, t):
        t = np.asarray(t, dtype=np.float64)
        if not len(self.events):
            return (t - self.start) * self.up_first
        j = self._index(t)
        k = np.maximum(j, 0)
        return np.where(j >= 0, self.cumulative[k] + (t - self.events[k]) * self.up_after[k],
                        (t - self.start) * self.up_first)

    def first(self, a, b, up=True):
        """The first moment in [a, b] when the body is up (or down, with
        up=False); NaN where there is none."""
        a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
        events = np.concatenate([self.events, [np.inf]])
        nxt = events[np.searchsorted(self.events, a, side="right")]
        state = self.up(a) == up
        return np.where(state, a, np.where(nxt <= b, nxt, np.nan))

    def last(self, a, b, up=True):
        """The last moment in [a, b] when it is up (or down)."""
        a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
        events = np.concatenate([[-np.inf], self.events])
        prev = events[np.searchsorted(self.events, b, side="right")]
        state = self.up(b) == up
        return np.where(state, b, np.where(prev >= a, prev, np.nan))


def _first_in(times, starts, ends):
    """The first of the sorted times in each [start, end), NaN if none."""
    padded = np.concatenate([times, [np.inf]])
    first = padded[np.searchsorted(times, starts, side="left")]
    return np.where(first < ends, first, np.nan)


class Days:
    """rise, transit, set (TT, NaN where the day has none), rise_az,
    set_az, transit_alt (airless, degrees) and state (ALWAYS_UP,
    RISES_AND_SETS, NEVER_UP) of each day [start, end)."""

    def __init__(self, band, starts, ends):
        track = band.track
        self.rise = _first_in(band.rises, starts, ends)
        self.set = _first_in(band.sets, starts, ends)
        self.transit = _first_in(band.culm.uppers(), starts, ends)
        self.rise_az = _azimuth(track, self.rise)
        self.set_az = _azimuth(track, self.set)
        self.transit_alt = _altitude(track, self.transit)
        crossed = (np.searchsorted(band.events, ends, side="left")
                   > np.searchsorted(band.events, starts, side="left"))
        up = band.up(starts)
        self.state = np.where(crossed, RISES_AND_SETS, np.where(up, ALWAYS_UP, NEVER_UP))


def daily(band, starts, ends):
    return Days(band, starts, ends)


def _altitude(track, t):
    out = np.full(t.shape, np.nan)
    good = np.isfinite(t)
    if good.any():
        out[good] = track.alt_az(t[good])[0]
    return out


def _azimuth(track, t):
    out = np.full(t.shape, np.nan)
    good = np.isfinite(t)
    if good.any():
        out[good] = track.alt_az(t[good])[1]
    return out

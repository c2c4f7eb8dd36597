"""When a body seen from a site crosses an altitude, and when it crosses
the meridian: rising, transit and setting, and the spans above a level.

A Track (keptab.site) gives the body's airless altitude, hour angle and
declination at any TT instant. Between an upper and a lower culmination
the altitude only falls, and between a lower and an upper one it only
rises (the declination changes far too slowly to turn it), so each such
stretch holds at most one crossing of a level, bracketed by its ends:

  culminations(track, first, last)
      every upper and lower transit from first - 1 to last + 1: the hour
      angle is looked at every whole day, where it grows by a turn and a
      little; a day in which it passes 0 (or 180 degrees) holds that
      transit, first placed by the straight line between its ends (within
      seconds), then by Newton's method at the hour angle's own rate
      until a step is below TRANSIT_TOLERANCE_DAYS (one round).
  Band(track, level_deg, culminations)
      the crossings of the level on every stretch whose ends lie on both
      sides of it, by Newton's method on the sine of the altitude at its
      own rate (the Earth's turn and the place's motion), kept within the
      bracket (bisecting where a step leaves it), until a step is below
      CROSSING_TOLERANCE_DAYS: from a first guess within a second or so,
      one round, after which the root is within a few microseconds; then
      whether the body is up at any instant, and the first, the last and
      the time up within any windows.
  daily(band, starts, ends)
      for each day [start, end): the first rising, transit and setting in
      it, the transit's altitude, the azimuths of rising and setting, and
      "always up" or "never up" for a day without a crossing.

All of it runs on whole arrays of days at once. Each transit and crossing
is worked out from the whole days around it and the culminations that
bracket it alone, so a span's events are those of any longer span that
holds it, bit for bit.
"""

import math

import numpy as np

import keptab.site

RATE = keptab.site.SIDEREAL_RATE  # radians of hour angle per day
# The step below which Newton's method, at the hour angle's or the
# altitude's own rate, stops: after a step of 9 s at a transit the root is
# within a microsecond; after one of 0.9 s at a crossing, within 30.
TRANSIT_TOLERANCE_DAYS = 1e-4
CROSSING_TOLERANCE_DAYS = 1e-5
ROUNDS = 40
# The almanacs' horizon for a planet's centre: 34' of refraction.
HORIZON_DEG = -34.0 / 60.0
ALWAYS_UP, RISES_AND_SETS, NEVER_UP = 1, 0, -1
_wrap = keptab.site.wrap


class Culminations:
    """The upper and lower transits, in time order: times (TT), upper
    (bool), alt (airless, radians) and dec (topocentric declination,
    radians)."""

    def __init__(self, track, first, last):
        # Whole days, so that every span looks at the same ones.
        samples = np.arange(math.floor(first - 1.0), math.ceil(last + 1.0) + 1.0)
        hour = track.hour_angle(samples)
        a = hour[:-1]
        # What the hour angle grows by in each day: a turn and the Earth's
        # lead on the body. A day holds one upper and one lower transit,
        # or two of one of them.
        nominal = RATE
        grows = _wrap(hour[1:] - a - nominal) + nominal
        found = [np.flatnonzero((a < target) & (target <= a + grows))
                 for target in TARGETS]
        j = np.concatenate(found)
        target = np.repeat(TARGETS, [len(k) for k in found])
        guess = samples[j] + (target - a[j]) / grows[j]
        times, self.alt, self.dec = _transit(track, guess, target)
        order = np.argsort(times, kind="stable")
        upper = np.remainder(target, 2.0 * math.pi) == 0.0
        self.times, self.upper = times[order], upper[order]
        self.alt, self.dec = self.alt[order], self.dec[order]
        self.track = track

    def uppers(self):
        return self.times[self.upper]


# The hour angles of the transits a day can hold, from the start of the
# day's turn (in [-pi, pi]): upper ones at whole turns.
TARGETS = np.array([0.0, math.pi, 2.0 * math.pi, 3.0 * math.pi])


def _transit(track, t, target):
    """The instants near t (TT) when the hour angle is target, by Newton's
    steps at the hour angle's own rate; and the airless altitude and the
    declination there, from those at the last instant looked at (a step
    below TRANSIT_TOLERANCE_DAYS before) and their rates: within 0.05
    arcsec (the altitude's bend through the meridian over that step)."""
    t = t.copy()
    alt, dec = np.empty(len(t)), np.empty(len(t))
    active = np.arange(len(t))
    for _ in range(ROUNDS):
        if not len(active):
            break
        (m, e, z), (dm, de, dz) = track.meridian(t[active], rates=True)
        across = m * m + e * e
        step = _wrap(target[active] - np.arctan2(-e, m)) * across / (e * dm - m * de)
        t[active] += step
        last = np.abs(step) <= TRANSIT_TOLERANCE_DAYS
        if last.any():
            s, m, e, z, dm, de, dz = (v[last] for v in (step, m, e, z, dm, de, dz))
            east, north, up = track._horizontal(m, e, z)
            d_east, d_north, d_up = track._horizontal(dm, de, dz)
            flat = np.sqrt(east * east + north * north)
            d_flat = (east * d_east + north * d_north) / flat
            done = active[last]
            alt[done] = np.arctan2(up, flat) + s * (d_up * flat - up * d_flat) / (
                flat * flat + up * up)
            rho = np.sqrt(m * m + e * e)
            d_rho = (m * dm + e * de) / rho
            dec[done] = np.arctan2(z, rho) + s * (dz * rho - z * d_rho) / (rho * rho + z * z)
        active = active[~last]
    return t, alt, dec


def culminations(track, first, last):
    return Culminations(track, first, last)


def crossings(track, culm, level):
    """The times (TT), directions (True for rising) and azimuths (radians,
    from north through east) of the crossings of level (radians) between
    culminations, in time order. The azimuth is the one at the last
    instant looked at carried over the last step by its rate (within 0.5
    mas)."""
    lo_t, hi_t = culm.times[:-1], culm.times[1:]
    a0, a1 = culm.alt[:-1], culm.alt[1:]
    stretch = culm.upper[:-1] != culm.upper[1:]
    rising = ~culm.upper[:-1]
    found = stretch & ((a0 - level) * (a1 - level) < 0.0)
    lo, hi, rising = lo_t[found], hi_t[found], rising[found]
    sign = np.where(rising, 1.0, -1.0)
    # The first guess: where the hour angle of the level is reached, the
    # hour angle growing evenly between the culminations and the
    # declination going straight from one to the other (taken at the
    # stretch's middle, then at the guess).
    cos_lat, sin_lat = track._cos_lat, track._sin_lat
    dec_lo, dec_hi = culm.dec[:-1][found], culm.dec[1:][found]
    sin_level = math.sin(level)
    share = np.full(len(lo), 0.5)
    for _ in range(2):
        dec = dec_lo + share * (dec_hi - dec_lo)
        cos_h = (sin_level - sin_lat * np.sin(dec)) / (cos_lat * np.cos(dec))
        part = np.arccos(np.clip(cos_h, -1.0, 1.0)) / math.pi
        share = np.where(rising, 1.0 - part, part)
    t = lo + share * (hi - lo)
    out, azimuth = t.copy(), np.empty(len(t))
    active = np.arange(len(t))
    for _ in range(ROUNDS):
        if not len(active):
            break
        (m, e, z), (dm, de, dz) = track.meridian(t, rates=True)
        r = np.sqrt(m * m + e * e + z * z)
        up = cos_lat * m + sin_lat * z
        g = sign * (up / r - sin_level)
        below = g < 0.0
        lo = np.where(below, t, lo)
        hi = np.where(below, hi, t)
        # The rate of the sine of the altitude, up / r.
        dr = (m * dm + e * de + z * dz) / r
        rate = ((cos_lat * dm + sin_lat * dz) * r - up * dr) / (r * r)
        with np.errstate(divide="ignore", invalid="ignore"):
            new = t - g / (sign * rate)
        # (A step that rounds to nought leaves t on the bracket's end.)
        bad = ~(new >= lo) | ~(new <= hi)
        new = np.where(bad, 0.5 * (lo + hi), new)
        done = np.abs(new - t) < CROSSING_TOLERANCE_DAYS
        out[active] = new
        if done.any():
            east, north, _ = track._horizontal(m[done], e[done], z[done])
            d_east, d_north, _ = track._horizontal(dm[done], de[done], dz[done])
            azimuth[active[done]] = np.arctan2(east, north) + (new - t)[done] * (
                d_east * north - east * d_north) / (east * east + north * north)
        keep = ~done
        active, t, lo, hi, sign = active[keep], new[keep], lo[keep], hi[keep], sign[keep]
    return out, rising, azimuth


class Band:
    """When a track stands above a level (degrees, airless): the crossings
    (rises, sets: TT), and for windows of time whether it is up, the first
    and last moment up in them and the time up."""

    def __init__(self, track, level_deg, culm):
        self.track, self.culm, self.level_deg = track, culm, level_deg
        level = math.radians(level_deg)
        times, rising, azimuth = crossings(track, culm, level)
        order = np.argsort(times, kind="stable")
        self.events, self.up_after = times[order], rising[order]
        self.rises, self.sets = self.events[self.up_after], self.events[~self.up_after]
        azimuth = azimuth[order]
        self.rise_azimuths, self.set_azimuths = azimuth[self.up_after], azimuth[~self.up_after]
        self.up_first = culm.alt[0] > level

    def _index(self, t):
        return np.searchsorted(self.events, t, side="right") - 1

    def _state(self, j):
        """Up or not after event j (-1: before the first)."""
        if not len(self.events):
            return np.full(np.shape(j), self.up_first)
        return np.where(j >= 0, self.up_after.take(np.maximum(j, 0)), self.up_first)

    def up(self, t):
        return self._state(self._index(t))

    def window(self, a, b, up=True, time=True):
        """For windows [a, b]: the first and the last moment in each when
        the body is up (or down, with up=False; NaN where there is none),
        and with time the days up in it (NaN where a or b is)."""
        a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
        at_a, at_b = self._index(a), self._index(b)
        state_a, state_b = self._state(at_a), self._state(at_b)
        following = np.append(self.events, np.inf).take(at_a + 1)
        preceding = np.insert(self.events, 0, -np.inf).take(at_b + 1)
        first = np.where(state_a == up, a, np.where(following <= b, following, np.nan))
        last = np.where(state_b == up, b, np.where(preceding >= a, preceding, np.nan))
        if not time:
            return first, last
        # The pieces between the crossings inside, each up or not.
        inside = np.where(np.isfinite(a) & np.isfinite(b), np.maximum(at_b - at_a, 0), 0)
        state = state_a
        total = np.zeros(np.broadcast(a, b).shape)
        t = a.copy()
        for k in range(1, int(inside.max(initial=0)) + 1):
            more = inside >= k
            j = np.where(more, at_a + k, 0)
            event = np.where(more, self.events.take(j), t)
            total += (event - t) * state
            t = event
            state = np.where(more, self.up_after.take(j), state)
        return first, last, total + (b - t) * state

    def time_up(self, a, b):
        """Days up between a and b (NaN where either is)."""
        return self.window(a, b)[2]

    def first(self, a, b, up=True):
        """The first moment in [a, b] when the body is up (or down, with
        up=False); NaN where there is none."""
        return self.window(a, b, up, time=False)[0]

    def last(self, a, b, up=True):
        """The last moment in [a, b] when it is up (or down)."""
        return self.window(a, b, up, time=False)[1]


def _first_in(times, starts, ends):
    """The first of the sorted times in each [start, end) (NaN where there
    is none), and where it is in them."""
    k = np.searchsorted(times, starts, side="left")
    first = np.concatenate([times, [np.inf]])[k]
    return np.where(first < ends, first, np.nan), k


class Days:
    """rise, transit, set (TT, NaN where the day has none), rise_az,
    set_az, transit_alt (airless, degrees) and state (ALWAYS_UP,
    RISES_AND_SETS, NEVER_UP) of each day [start, end)."""

    def __init__(self, band, starts, ends):
        culm = band.culm
        self.rise, k = _first_in(band.rises, starts, ends)
        self.rise_az = _degrees_of_azimuth(np.append(band.rise_azimuths, np.nan)[k], self.rise)
        self.set, k = _first_in(band.sets, starts, ends)
        self.set_az = _degrees_of_azimuth(np.append(band.set_azimuths, np.nan)[k], self.set)
        # The transit's altitude is its culmination's.
        self.transit, k = _first_in(culm.uppers(), starts, ends)
        upper_alt = np.concatenate([np.degrees(culm.alt[culm.upper]), [np.nan]])
        self.transit_alt = np.where(np.isfinite(self.transit), upper_alt[k], np.nan)
        crossed = (np.searchsorted(band.events, ends, side="left")
                   > np.searchsorted(band.events, starts, side="left"))
        up = band.up(starts)
        self.state = np.where(crossed, RISES_AND_SETS, np.where(up, ALWAYS_UP, NEVER_UP))


def daily(band, starts, ends):
    return Days(band, starts, ends)


def _degrees_of_azimuth(azimuth, t):
    """Azimuths (radians) in degrees in [0, 360), as Track.alt_az gives
    them; NaN where t is."""
    az = np.degrees(azimuth) % 360.0
    return np.where(np.isfinite(t), np.where(az >= 360.0, 0.0, az), np.nan)

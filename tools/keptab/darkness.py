"""The Sun seen from a site, the dark of each night, and the part of it
when a body stands high enough to be seen.

The Sun's place is the apparent place of date from the Earth's centre:
the Earth's heliocentric position from the run's observer ellipse and
ERFA's Moon (keptab.observed_place.Places.centre), corrected to ERFA's
epv00 by its difference from the ellipse, which is smooth (the ellipse
drifts, by 0.8 degrees over 137 years from its epoch, and misses the
planets' pull on the Earth): the difference and its rate (epv00's
velocity less the ellipse's) are taken every SUN_STEP_DAYS and
interpolated by Hermite's polynomial through SUN_POINTS of them (within
0.03 arcsec of epv00 taken every half day over 110 years; epv00 costs 40
microseconds a call); then the aberration of the Earth's motion and the
precession-nutation of date, as for the body. epv00 is made for
1900-2100; outside it degrades slowly, and ERFA's warning about it is
silenced.

A night is the local date's noon to the next noon (in the site's zone):
  dark      the Sun's centre below the twilight's altitude (airless):
            astronomical -18, nautical -12, civil -6 degrees;
  seen      within the dark, the body above an airless altitude
            (default 10 degrees): its first and last moment, and the
            time it spends there;
  best      the highest the body stands in the dark: at its upper
            transit when that falls in the dark, else at an end of it.
"""

import warnings

import numpy as np

import keptab.observed_place
import keptab.rise_set
import keptab.site

TWILIGHTS = {"astronomical": -18.0, "nautical": -12.0, "civil": -6.0}
SUN_STEP_DAYS = 56.0  # a whole number of the Moon's steps (observed_place)
SUN_POINTS = 6
SEEN_ALTITUDE_DEG = 10.0


# epv00's warning of a date outside 1900-2100 is silenced for the whole
# process, once: a catch_warnings block changes the filters of every
# thread, and keptab-night works out its nights in several.
warnings.filterwarnings("ignore", message='ERFA function "epv00"')


def earth_from_erfa(days):
    """(n, 3) heliocentric position and velocity (AU, AU/day) of the
    Earth's centre (the GCRS axes) from ERFA's epv00."""
    import erfa
    heliocentric, _ = erfa.epv00(np.asarray(days, dtype=np.float64), 0.0)
    return heliocentric["p"], heliocentric["v"]


def sun_correction(places, days, sun, rbpn):
    """The Sun's vectors of date (n, 3) from the ellipse's Earth (sun, at
    days, with their precession-nutation matrices rbpn) moved to ERFA's
    Earth."""
    to_equator = keptab.observed_place._equator_to_ecliptic().T

    def difference(nodes):
        place, velocity = earth_from_erfa(nodes)
        centre, motion = earth_centre(places, nodes)
        return place - (to_equator @ centre).T, velocity - (to_equator @ motion).T

    shift, _ = keptab.observed_place.on_grid(difference, np.asarray(days, dtype=np.float64),
                                             SUN_STEP_DAYS, SUN_POINTS, hermite=True)
    return sun - np.einsum("nij,nj->ni", rbpn, shift)


def earth_centre(places, nodes):
    """places.centre's position and velocity (3, n) at the nodes. They are
    whole multiples of SUN_STEP_DAYS and so nodes of the Moon's own grid,
    where its interpolated Moon is moon98 itself (to rounding): moon98 is
    taken at them alone, not at MOON_POINTS nodes around each."""
    op = keptab.observed_place
    nodes = np.asarray(nodes, dtype=np.float64)
    on_moon_grid = np.all(np.remainder(nodes, op.MOON_STEP_DAYS) == 0.0)
    if not (places.geocentre and on_moon_grid):
        return places.centre(nodes)
    import erfa
    pv = erfa.moon98(nodes, 0.0)
    share = -1.0 / (1.0 + op.EARTH_MOON_RATIO)
    to_ecliptic = op._equator_to_ecliptic()
    place, velocity = (v.T for v in places.observer.states(nodes))
    return (place + share * (to_ecliptic @ pv["p"].T),
            velocity + share * (to_ecliptic @ pv["v"].T))


def sun_track(site, sky):
    return keptab.site.Track(site, sky.clock, sky.sun)


class Nights:
    """For each night [noon, next noon) (TT): dark_from, dark_to (NaN when
    the Sun does not go down to the twilight's altitude); seen_from,
    seen_to, seen_days (the body above `seen_deg` in the dark); best,
    best_alt, best_az (airless degrees; NaN without dark)."""

    def __init__(self, sun_band, body_band, noons, next_noons):
        self.dark_from, self.dark_to = sun_band.window(noons, next_noons, up=False, time=False)
        a, b = self.dark_from, self.dark_to
        dark = np.isfinite(a) & np.isfinite(b)
        a0, b0 = np.where(dark, a, noons), np.where(dark, b, noons)
        seen_from, seen_to, seen_days = body_band.window(a0, b0)
        self.seen_from = np.where(dark, seen_from, np.nan)
        self.seen_to = np.where(dark, seen_to, np.nan)
        self.seen_days = np.where(dark, seen_days, np.nan)
        # The best moment: the ends of the dark, and the upper transits in it.
        track = body_band.track
        uppers = np.concatenate([body_band.culm.uppers(), [np.inf, np.inf]])
        k = np.searchsorted(uppers[:-2], a0, side="left")
        within = [uppers[k + i] <= b0 for i in (0, 1)]
        candidates = [a0, b0] + [np.where(w, uppers[k + i], a0) for i, w in zip((0, 1), within)]
        stacked = np.stack(candidates)
        # The altitudes and azimuths at the ends of the dark, and at the
        # transits in it alone (a candidate without one repeats a0).
        alt, az = np.full(stacked.shape, np.nan), np.full(stacked.shape, np.nan)
        ends = np.concatenate([a0[dark], b0[dark]])
        ends_alt, ends_az = track.alt_az(ends)
        count = len(ends) // 2
        for row in (0, 1):
            alt[row, dark] = ends_alt[row * count:(row + 1) * count]
            az[row, dark] = ends_az[row * count:(row + 1) * count]
        for row, w in zip((2, 3), within):
            alt[row], az[row] = alt[0], az[0]
            w = w & dark
            alt[row, w], az[row, w] = track.alt_az(stacked[row, w])
        pick = np.argmax(alt, axis=0)
        column = np.arange(len(noons))
        self.best = np.where(dark, stacked[pick, column], np.nan)
        self.best_alt = np.where(dark, alt[pick, column], np.nan)
        self.best_az = np.where(dark, az[pick, column], np.nan)
        self.dark = dark


def nights(sun_band, body_band, noons, next_noons):
    return Nights(sun_band, body_band, noons, next_noons)

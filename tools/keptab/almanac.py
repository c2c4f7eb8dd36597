"""The events of a run as the almanacs time them: from the apparent places
of the observed body and of the Sun, recomputed at full precision from the
run's ellipses, never from the table's printed columns.

    Almanac(bodies, magnitude=None)    the run's ellipses (a keptab.bodies
                                       Bodies) and the observed body's
                                       magnitude parameters
    Almanac.state(days)                the apparent quantities at TT days
    find(t, data, magnitude, constellation, constellation_at, almanac)
                                       the events of one run's rows, as
                                       keptab.events.find_events gives them

The body's apparent place is keptab.observed_place's: light time,
the Sun's deflection, the aberration of the centre's motion about the Sun,
IAU 2006 precession and IAU 2000A nutation (cut to its largest terms),
seen from the Earth's centre when the observer is the Earth-Moon
barycentre. observed_place gives the body's place only; the Sun's is made
here from the same centre, the same way: its direction is minus the
centre's heliocentric position (the Sun's own motion during the light's
8 minutes moves it by 0.002 arcsec), moved by the same aberration, without
deflection, turned by the same matrices.

The definitions (those of the Astronomical Almanac), all on the ecliptic
and equinox of date:

    conjunction, opposition  the apparent longitudes of body and Sun equal,
                             or 180 degrees apart; a body inside the
                             observer's orbit is at inferior conjunction
                             when nearer than the Sun, superior when farther
    quadrature east, west    the body's longitude 90 degrees ahead of the
                             Sun's (east, the evening sky) or behind
    greatest elongation      a maximum of the apparent elongation, east or
                             west by the side of the Sun; a least
                             elongation a minimum. A turn of elongation in
                             the same swing as a conjunction (opposition)
                             and within NEAR_SUN_LINE_DEG of the Sun (of
                             the point opposite) is that event's own turn
                             and is not listed
    stationary               a turn of the apparent right ascension or
                             longitude of date
    closest approach         the least light-time distance (the distance
                             the light travels)
    dichotomy                the phase angle at the body 90 degrees
    greatest brightness      a least magnitude (from the same distances
                             and phase angle) where the curve has a turn:
                             the rows' magnitudes pick the candidates as
                             keptab.events does, a real root of the
                             derivative keeps them
    perihelion, aphelion     the mean anomaly on the observed ellipse 0 or
                             180 degrees: geometric, heliocentric
    enters                   the constellation entries of keptab.events,
                             from the table's J2000 columns

Times. The rows give each event's neighbourhood (the table's columns and
the Sun's geometric longitude from the observer's ellipse: candidates
only). Each candidate is refined on the full-precision quantity: the
interpolating polynomial through COARSE_POINTS instants over
COARSE_HALF_DAYS on each side, its root (or its derivative's), then again
through FINE_POINTS over FINE_HALF_DAYS around that root, to a second. A candidate whose quantity has no such root there is dropped, as
is an event that falls outside the rows.
"""

import math

import numpy as np
from numpy.polynomial import polynomial

import keptab.events
import keptab.observed_place
import keptab.sky
import keptab.twobody

# The refinement's two stages: (half span in days, instants); the
# polynomial's degree is one less than the instants. The fine stage takes
# the Moon at its middle instant and carries it by its velocity: 0.06 km
# off for the Earth's centre at 0.05 days.
COARSE_HALF_DAYS = 2.0
COARSE_POINTS = 5
FINE_HALF_DAYS = 0.05
FINE_POINTS = 5
STAGES = ((COARSE_HALF_DAYS, COARSE_POINTS), (FINE_HALF_DAYS, FINE_POINTS))
# Evaluated at once, for the memory the places take (a few hundred bytes
# an instant).
STATE_CHUNK = 1 << 16
# A turn of elongation within this of the Sun (the point opposite) in the
# swing of a conjunction (opposition) is that event's turn.
NEAR_SUN_LINE_DEG = 20.0


def _units(vectors):
    """(n, 3) unit vectors of (n, 3) vectors."""
    return vectors / np.sqrt(np.sum(vectors * vectors, axis=1))[:, None]


def _angle(a, b):
    """Degrees between (n, 3) vectors, by atan2: exact near 0 and 180."""
    cross = np.cross(a, b)
    return np.degrees(np.arctan2(np.sqrt(np.sum(cross * cross, axis=1)),
                                 np.sum(a * b, axis=1)))


def _ecliptic_of_date(vectors, obliquity):
    """Longitude (degrees, [0, 360)) and latitude of (n, 3) equatorial
    vectors of date on the ecliptic of the true obliquity."""
    c, s = np.cos(obliquity), np.sin(obliquity)
    x = vectors[:, 0]
    y = c * vectors[:, 1] + s * vectors[:, 2]
    z = c * vectors[:, 2] - s * vectors[:, 1]
    return np.degrees(np.arctan2(y, x)) % 360.0, np.degrees(np.arctan2(z, np.hypot(x, y)))


def _equator():
    """keptab's turn from its J2000 ecliptic to its equator."""
    eps = math.radians(keptab.sky.OBLIQUITY_DEG)
    c, s = math.cos(eps), math.sin(eps)
    return np.array([[1.0, 0.0, 0.0], [0.0, c, -s], [0.0, s, c]])


def _wrap(values, period):
    """values into [-period / 2, period / 2)."""
    return (values + period / 2.0) % period - period / 2.0


class Almanac:
    """The apparent quantities of a run's observed body and of the Sun."""

    def __init__(self, bodies, magnitude=None):
        self.bodies = bodies
        self.places = keptab.observed_place.Places(bodies)
        self.observed = bodies.observed.elements
        self.observer = bodies.observer.elements
        self.params = magnitude
        self.geocentre = self.places.geocentre

    def definition(self):
        """The listing's line that says what its events are."""
        if self.geocentre:
            seen = "geocentric (the Earth's centre)"
        else:
            seen = "seen from %s's centre" % (self.bodies.observer.name or "the observer")
        return ("events: apparent %s places of date of body and Sun, from the run's ellipses "
                "at full precision (light time, aberration, IAU 2006/2000A); perihelion "
                "and aphelion heliocentric" % seen)

    def state(self, days, anchors=None):
        """{name: array} at TT days: lon, lat, ra (apparent of date,
        degrees and hours), sun_lon, ahead (lon less sun_lon, in
        [-180, 180)), elong, r (from the Sun, at the light's leaving),
        delta (light-time distance), big_r (observer from the Sun), phase
        (degrees), ra_j2000, dec_j2000 (astrometric), sun_direction
        ((3, n) ecliptic J2000, observer to Sun)."""
        days = np.asarray(days, dtype=float)
        if anchors is None:
            parts = [self._state(days[k:k + STATE_CHUNK])
                     for k in range(0, len(days), STATE_CHUNK)] or [self._state(days)]
        else:
            anchors = np.asarray(anchors, dtype=float)
            parts = [self._state(days[k:k + STATE_CHUNK], anchors[k:k + STATE_CHUNK])
                     for k in range(0, len(days), STATE_CHUNK)] or [self._state(days)]
        return {name: np.concatenate([part[name] for part in parts], axis=-1)
                for name in parts[0]}

    def centre(self, t, anchors=None):
        """(3, n) heliocentric position and velocity of the centre, as
        Places.centre gives them but with ERFA's Moon at each instant
        itself: the instants here lie scattered around the events, where
        Places' grid of the Moon would take ten of its nodes for each.
        With anchors (an instant for each of t, within ANCHOR_REACH_DAYS),
        the Moon is taken at the anchors and carried to t by its velocity:
        for the fine stage, all of whose instants lie within a short
        span."""
        import erfa
        place, velocity = (v.T for v in self.places.observer.states(t))
        if self.geocentre:
            if anchors is None:
                moon = erfa.moon98(t, 0.0)
                p, v = moon["p"], moon["v"]
            else:
                unique, back = np.unique(anchors, return_inverse=True)
                moon = erfa.moon98(unique, 0.0)
                v = moon["v"][back]
                p = moon["p"][back] + v * (t - anchors)[:, None]
            turn = _equator().T
            share = -1.0 / (1.0 + keptab.observed_place.EARTH_MOON_RATIO)
            place = place + share * (turn @ p.T)
            velocity = velocity + share * (turn @ v.T)
        return place, velocity

    def _state(self, t, anchors=None):
        import erfa
        centre, velocity = self.centre(t, anchors)
        place, tau = keptab.observed_place.light_time_place(self.places.observed, centre, t)
        equator = _equator()
        away = (equator @ (place - centre)).T
        astrometric = _units(away)
        sun_distance = np.sqrt(np.sum(centre * centre, axis=0))
        from_sun = _units((equator @ place).T)
        to_centre = _units((equator @ centre).T)
        # The Sun's deflection as observed_place applies it, then the
        # aberration; the Sun's own direction only aberrated.
        limit = 1e-6 / np.maximum(sun_distance * sun_distance, 1.0)
        natural = erfa.ld(1.0, astrometric, from_sun, to_centre, sun_distance, limit)
        beta = (equator @ velocity).T / keptab.observed_place.speed_of_light()
        lorentz = np.sqrt(1.0 - np.sum(beta * beta, axis=1))
        body = erfa.ab(natural, beta, sun_distance, lorentz)
        sun = erfa.ab(-to_centre, beta, sun_distance, lorentz)
        rbpn, obliquity = keptab.observed_place.precession_nutation(t)
        body = np.einsum("nij,nj->ni", rbpn, body)
        sun = np.einsum("nij,nj->ni", rbpn, sun)
        lon, lat = _ecliptic_of_date(body, obliquity)
        sun_lon, _ = _ecliptic_of_date(sun, obliquity)
        r = np.sqrt(np.sum(place * place, axis=0))
        return {
            "lon": lon, "lat": lat, "sun_lon": sun_lon, "ahead": _wrap(lon - sun_lon, 360.0),
            "ra": (np.degrees(np.arctan2(body[:, 1], body[:, 0])) % 360.0) / 15.0,
            "elong": _angle(body, sun), "r": r,
            "delta": tau * keptab.observed_place.speed_of_light(), "big_r": sun_distance,
            "phase": _angle(-place.T, (centre - place).T),
            "ra_j2000": (np.degrees(np.arctan2(astrometric[:, 1], astrometric[:, 0]))
                         % 360.0) / 15.0,
            "dec_j2000": np.degrees(np.arcsin(np.clip(astrometric[:, 2], -1.0, 1.0))),
            "sun_direction": -centre / sun_distance,
        }

    def magnitude(self, state, days):
        """The apparent magnitude (NaN without parameters) of a state."""
        if self.params is None:
            return np.full(len(days), np.nan)
        with np.errstate(invalid="ignore", divide="ignore"):
            return np.asarray(keptab.sky.apparent_magnitude(
                self.params, state["r"], state["delta"], state["phase"], jd=days,
                ra_hours=state["ra_j2000"], dec_deg=state["dec_j2000"],
                sun_direction=state["sun_direction"]), dtype=float)

    def rough_sun_longitude(self, days):
        """The Sun's geometric J2000 ecliptic longitude seen from the
        observer's ellipse (degrees): the rows' candidates only."""
        place = self.places.observer.positions(days)[0].T
        return np.degrees(np.arctan2(-place[1], -place[0])) % 360.0

    def apsides(self, first, last):
        """(times, "perihelion"/"aphelion") of the observed ellipse's
        passages strictly between days first and last."""
        el = self.observed
        if not el["e"] > 0.0:
            return np.zeros(0), []
        n = keptab.twobody.mean_motion(el)
        period = 2.0 * math.pi / n
        # Mean anomaly 0 (perihelion) at epoch - m0 / n, and pi half a period on.
        zero = el["epoch"] - math.radians(el["m0"]) / n
        times, words = [], []
        for offset, word in ((0.0, "perihelion"), (0.5, "aphelion")):
            k = np.arange(math.ceil((first - zero) / period - offset),
                          math.floor((last - zero) / period - offset) + 1)
            found = zero + (k + offset) * period
            found = found[(found > first) & (found < last)]
            times.append(found)
            words += [word] * len(found)
        times = np.concatenate(times)
        order = np.argsort(times, kind="stable")
        return times[order], [words[k] for k in order]


# --- Refinement -------------------------------------------------------------

class Job:
    """Candidates of one kind to refine: guesses (TT days), the quantity's
    name in the state (or "magnitude"), its period (None, 24, 360), and
    either levels (a root of quantity - level) or senses (+1 a maximum,
    -1 a minimum)."""

    def __init__(self, guesses, quantity, period=None, levels=None, senses=None):
        self.guesses = np.asarray(guesses, dtype=float)
        self.quantity, self.period = quantity, period
        self.levels = None if levels is None else np.asarray(levels, dtype=float)
        self.senses = None if senses is None else np.asarray(senses, dtype=float)


def refine(almanac, jobs, stages=STAGES):
    """The refined times of each job's candidates (NaN where the quantity
    has no root, or no turn of the sense asked for, within a stage's
    span), all the jobs' instants evaluated together at each stage."""
    times = [job.guesses.copy() for job in jobs]
    for stage, (half, points) in enumerate(stages):
        offsets = np.linspace(-half, half, points)
        u = offsets / half
        instants = np.concatenate([t[:, None] + offsets for t in times]
                                  + [np.zeros((0, points))])
        state = _state_of(almanac, instants, np.isfinite(instants[:, 0]), jobs,
                          anchored=stage > 0)
        start = 0
        for k, job in enumerate(jobs):
            m = len(times[k])
            if not m:
                continue
            values = state[job.quantity][start:start + m]
            start += m
            times[k] = _stage(times[k], values, u, half, job)
    return times


def _state_of(almanac, instants, good, jobs, anchored=False):
    """{quantity: (m, points)} of the quantities the jobs need; anchored:
    the Moon taken at the middle instant of each row (Almanac.centre)."""
    wanted = {job.quantity for job in jobs}
    flat = np.where(good[:, None], instants, instants[good][0, 0] if good.any() else 0.0)
    if not flat.size:
        return {name: np.zeros(instants.shape) for name in wanted}
    anchors = None
    if anchored:
        anchors = np.repeat(flat[:, flat.shape[1] // 2], flat.shape[1])
    state = almanac.state(flat.ravel(), anchors)
    if "magnitude" in wanted:
        state["magnitude"] = almanac.magnitude(state, flat.ravel())
    return {name: state[name].reshape(instants.shape) for name in wanted}


def _stage(times, values, u, half, job):
    """One stage of refinement of times from the values at times + half u."""
    if job.levels is not None:
        values = values - job.levels[:, None]
        if job.period is not None:
            values = _wrap(values, job.period)
    elif job.period is not None:
        values = keptab.events._unwrap(values, job.period, axis=1)
    degree = len(u) - 1
    coefficients = polynomial.polyfit(u, values.T, degree).T  # (m, degree + 1)
    if job.senses is not None:
        target = coefficients[:, 1:] * np.arange(1, degree + 1)
    else:
        target = coefficients
    good = np.all(np.isfinite(target), axis=1) & np.isfinite(times)
    target = np.where(good[:, None], target, 1.0)
    ones = np.ones(len(times))
    roots = keptab.events._real_roots(target, -ones, ones)  # in u
    with np.errstate(invalid="ignore"):
        roots[~((roots >= -1.0) & (roots <= 1.0))] = np.nan
        if job.senses is not None:
            curvature = coefficients[:, 2:] * (np.arange(2, degree + 1)
                                               * np.arange(1, degree))
            bend = keptab.events._horner(curvature, np.nan_to_num(roots))
            roots[~(job.senses[:, None] * bend < 0.0)] = np.nan
    found = good & ~np.all(np.isnan(roots), axis=1)
    nearest = np.argmin(np.where(np.isnan(roots), np.inf, np.abs(roots)), axis=1)
    out = np.full(len(times), np.nan)
    out[found] = times[found] + half * roots[found, nearest[found]]
    return out


# A least magnitude is sought this far on each side of the rows' one, by
# golden section to GOLDEN_TOLERANCE_DAYS: the formulas are made of pieces
# and their least value can sit on a kink, where no derivative vanishes.
BRIGHTEST_HALF_DAYS = 1.0
GOLDEN_TOLERANCE_DAYS = 1e-5


def least_magnitudes(almanac, guesses, half=BRIGHTEST_HALF_DAYS,
                     tolerance=GOLDEN_TOLERANCE_DAYS):
    """The times of least full-precision magnitude within half days of
    guesses, by golden section on all at once; NaN where the least lies at
    the edge of the span (no turn there) or is not a number."""
    guesses = np.asarray(guesses, dtype=float)
    if not guesses.size:
        return guesses

    def mag(days):
        return almanac.magnitude(almanac.state(days), days)

    ratio = (math.sqrt(5.0) - 1.0) / 2.0
    low, high = guesses - half, guesses + half
    a, b = high - ratio * (high - low), low + ratio * (high - low)
    fa, fb = mag(a), mag(b)
    while np.max(high - low) > tolerance:
        left = fa <= fb  # the least lies in [low, b]
        low, high = np.where(left, low, a), np.where(left, b, high)
        a, b = (np.where(left, high - ratio * (high - low), b),
                np.where(left, a, low + ratio * (high - low)))
        value = mag(np.where(left, a, b))
        fa, fb = np.where(left, value, fb), np.where(left, fa, value)
    found = (low + high) / 2.0
    edge = (found - (guesses - half) < 10 * tolerance) | ((guesses + half) - found < 10 * tolerance)
    return np.where(edge | ~np.isfinite(mag(found)), np.nan, found)


# --- The events --------------------------------------------------------------

def _turns(column):
    """(times, senses) of a keptab.events column's turns on the rows."""
    times, _, senses = column.extrema()
    return times, senses


def find(t, data, magnitude, constellation, constellation_at, almanac):
    """The events of one run's rows (t: TT days; data: the table's columns
    as keptab.events.find_events holds them), in time order, as
    keptab.events.Event."""
    column = keptab.events._Column
    quantum = keptab.events.QUANTUM
    first, last = float(t[0]), float(t[-1])
    sun_lon = almanac.rough_sun_longitude(t)
    ahead = column(t, data["ecl_lon_deg"] - sun_lon, period=360.0)
    ahead_times, ahead_levels = ahead.steps(90.0)
    jobs = {"ahead": Job(ahead_times, "ahead", 360.0, levels=ahead_levels % 360.0)}
    for name, quantity, period in (("elong_deg", "elong", None), ("ra_hours", "ra", 24.0),
                                   ("ecl_lon_deg", "lon", 360.0), ("obs_dist", "delta", None)):
        times, senses = _turns(column(t, data[name], quantum.get(name, 0.0), period))
        if name == "obs_dist":
            times, senses = times[senses < 0], senses[senses < 0]
        jobs[name] = Job(times, quantity, period, senses=senses)
    phase_times, _ = column(t, data["phase_deg"]).crossings(
        keptab.events.DICHOTOMY_PHASE_DEG)
    jobs["phase"] = Job(phase_times, "phase",
                        levels=np.full(len(phase_times), keptab.events.DICHOTOMY_PHASE_DEG))
    names = list(jobs)
    refined = dict(zip(names, refine(almanac, [jobs[name] for name in names])))
    if magnitude is not None and almanac.params is not None:
        refined["magnitude"] = least_magnitudes(almanac, keptab.events._prominent_minima(
            column(t, magnitude), keptab.events.BRIGHTNESS_PROMINENCE_MAG))

    def kept(name, *extra):
        """The refined times of a job inside the rows, with the
        candidates' extra arrays alongside."""
        times = refined[name]
        with np.errstate(invalid="ignore"):
            inside = np.isfinite(times) & (times > first) & (times < last)
        return (times[inside],) + tuple(np.asarray(e)[inside] for e in extra)

    events = []  # (kind, label, time, side, detail)
    times, levels = kept("ahead", jobs["ahead"].levels)
    at = almanac.state(times) if len(times) else None
    crossing_times = {"conjunction": [], "opposition": []}
    for k, (time, level) in enumerate(zip(times.tolist(), levels.tolist())):
        if level == 0.0:
            if at["r"][k] < at["big_r"][k]:
                word = ("inferior" if at["delta"][k] < at["big_r"][k] else "superior") \
                    + " conjunction"
            else:
                word = "conjunction"
            events.append(("conjunction", word + " in longitude", time, None, "longitude"))
            crossing_times["conjunction"].append(time)
        elif level == 180.0:
            events.append(("opposition", "opposition in longitude", time, None, "longitude"))
            crossing_times["opposition"].append(time)
        else:
            side = "east" if level == 90.0 else "west"
            events.append(("quadrature", "quadrature " + side, time, side, "longitude"))
    events += _elongation_turns(almanac, *kept("elong_deg", jobs["elong_deg"].senses),
                                crossing_times)
    for name, what in (("ra_hours", "right ascension"), ("ecl_lon_deg", "longitude")):
        times, senses = kept(name, jobs[name].senses)
        events += [("stationary", "stationary in %s, turning %s"
                    % (what, "retrograde" if sense > 0 else "direct"), time, None, what)
                   for time, sense in zip(times.tolist(), senses.tolist())]
    events += [("closest", "closest approach", time, None, None)
               for time in kept("obs_dist")[0].tolist()]
    events += [("dichotomy", "dichotomy (phase angle 90°)", time, None, None)
               for time in kept("phase")[0].tolist()]
    if "magnitude" in refined:
        events += [("brightest", "greatest brightness", time, None, None)
                   for time in kept("magnitude")[0].tolist()]
    apsides, words = almanac.apsides(first, last)
    events += [(word, word, time, None, None) for time, word in zip(apsides.tolist(), words)]
    if constellation is not None:
        events += [("constellation", "enters %s" % name, time, None, name) for time, name
                   in keptab.events._constellation_entries(t, data, constellation,
                                                           constellation_at)]
    events.sort(key=lambda event: event[2])
    return _complete(almanac, events)


def _elongation_turns(almanac, times, senses, crossing_times):
    """Greatest and least elongations from the refined turns of the
    apparent elongation, without those that are a conjunction's or an
    opposition's own turn (see the module's text)."""
    if not len(times):
        return []
    at = almanac.state(times)
    found = []
    for k, (time, sense) in enumerate(zip(times.tolist(), senses.tolist())):
        others = times[senses != sense]
        low = others[others < time].max(initial=-math.inf)
        high = others[others > time].min(initial=math.inf)
        if sense > 0:
            near, kind, paired = 180.0 - at["elong"][k], "greatest elongation", "opposition"
        else:
            near, kind, paired = at["elong"][k], "least elongation", "conjunction"
        if near <= NEAR_SUN_LINE_DEG and any(low < c < high for c in crossing_times[paired]):
            continue
        side = "east" if at["ahead"][k] > 0.0 else "west"
        found.append((kind, kind + " " + side, time, side, None))
    return found


def _complete(almanac, events):
    """keptab.events.Event of each (kind, label, time, side, detail), with
    the full-precision values and the UT at its time."""
    times = np.array([event[2] for event in events], dtype=float)
    if not len(times):
        return []
    at = almanac.state(times)
    magnitudes = almanac.magnitude(at, times)
    ut = keptab.events.ut_of_tt(times)
    ut = [None] * len(times) if ut is None else np.asarray(ut, dtype=float).tolist()
    return [keptab.events.Event(kind, label, time, elong, r, delta, mag, when, side, detail)
            for (kind, label, time, side, detail), elong, r, delta, mag, when
            in zip(events, at["elong"].tolist(), at["r"].tolist(), at["delta"].tolist(),
                   magnitudes.tolist(), ut)]

"""An observer's site on the Earth and a body's place seen from it: the
topocentric altitude and azimuth, with and without refraction.

    site = parse_site("40.4,-3.7,650")      latitude north, longitude east
    sky = Sky(bodies, first_tt, last_tt)    the run's body and the Sun
    track = Track(site, sky.clock, sky.body)
    alt, az = track.alt_az(days_tt)         airless, degrees

The place comes from keptab.observed_place: the body's apparent place of
date from the Earth's centre, on its run's ellipse. It is worked out on a
grid of GRID_STEP_DAYS and interpolated between (GRID_POINTS nodes around
each interval, within 0.01 arcsec of the direct place: see the tests), so
any instant costs a few dozen array operations. The Earth turns by ERFA's
Earth rotation angle of UT1 less the equation of the origins of the same
precession-nutation matrix as the apparent place, which gives Greenwich
apparent sidereal time; UT1 is TT less skyfield's Delta T (its built-in
table and long-term parabola: no download). The site's vector is ERFA's
gd2gc on the WGS84 ellipsoid; polar motion (0.3 arcsec at most) and the
diurnal aberration (0.32 arcsec at most) are left out, as PyEphem leaves
them out.
"""

import math

import numpy as np

import keptab.cli
import keptab.observed_place

# Two days: the nutation's terms of 5.6 to 9 days (0.03 arcsec) need the
# nodes closer than half their period.
GRID_STEP_DAYS = 2.0
GRID_POINTS = 8
# Delta T changes by a few milliseconds a year: a node a day, linearly.
DELTA_T_STEP_DAYS = 1.0
# The series of s (ERFA s06) changes by 3.8 mas a century, its terms slowly.
S_STEP_DAYS = 32.0
SIDEREAL_RATE = 2.0 * math.pi * 1.00273781191135448  # radians per UT day
STANDARD_PRESSURE_HPA = 1010.0
STANDARD_TEMPERATURE_C = 10.0
# Below this airless altitude no refraction is added: the formula is made
# for the sky above the horizon, and a body this low cannot be seen.
REFRACTION_FLOOR_DEG = -1.0
HEIGHT_LIMIT_M = 100000.0


class SiteError(ValueError):
    """A site that is not one: the message says why, in one line."""


class Site:
    """A place on the Earth: geodetic latitude (degrees north), longitude
    (degrees east) and height above the WGS84 ellipsoid (metres)."""

    def __init__(self, lat_deg, lon_deg, height_m=0.0):
        import erfa
        self.lat_deg, self.lon_deg, self.height_m = float(lat_deg), float(lon_deg), float(height_m)
        lat, lon = math.radians(self.lat_deg), math.radians(self.lon_deg)
        # The site in the Earth's frame (AU) and its local east, north, up.
        self.vector = erfa.gd2gc(1, lon, lat, self.height_m) / erfa.DAU
        self.east = np.array([-math.sin(lon), math.cos(lon), 0.0])
        self.north = np.array([-math.sin(lat) * math.cos(lon), -math.sin(lat) * math.sin(lon),
                               math.cos(lat)])
        self.up = np.array([math.cos(lat) * math.cos(lon), math.cos(lat) * math.sin(lon),
                            math.sin(lat)])
        # The hours of the site's longitude zone ahead of UT: 15 degrees an hour.
        self.zone_hours = int(math.floor(self.lon_deg / 15.0 + 0.5))
        if self.zone_hours > 12:
            self.zone_hours = 12

    def label(self):
        """40.400N 3.700W 650 m"""
        return "%.3f%s %.3f%s %g m" % (abs(self.lat_deg), "S" if self.lat_deg < 0 else "N",
                                      abs(self.lon_deg), "W" if self.lon_deg < 0 else "E",
                                      self.height_m)

    def zone_label(self):
        """UT+2 h, UT-5 h, UT"""
        return "UT%+d h" % self.zone_hours if self.zone_hours else "UT"


def parse_site(text):
    """The Site of "LAT,LON[,HEIGHT_M]"; SiteError says what is wrong."""
    parts = text.split(",")
    if len(parts) not in (2, 3):
        raise SiteError("%r is not a site: give LAT,LON or LAT,LON,HEIGHT_M in degrees north "
                        "and east and metres (40.4,-3.7,650)" % text)
    values = [keptab.cli.decimal_number(part) for part in parts]
    for name, part, value in zip(("latitude", "longitude", "height"), parts, values):
        if value is None:
            raise SiteError("%r is not a site: the %s %r is not a number" % (text, name, part))
    lat, lon = values[0], values[1]
    height = values[2] if len(values) == 3 else 0.0
    if not -90.0 <= lat <= 90.0:
        raise SiteError("%r is not a site: the latitude %g is beyond 90 degrees north or south"
                        % (text, lat))
    if not -180.0 <= lon <= 180.0:
        raise SiteError("%r is not a site: the longitude %g is beyond 180 degrees east or west"
                        % (text, lon))
    if not abs(height) <= HEIGHT_LIMIT_M:
        raise SiteError("%r is not a site: the height %g m is more than %g km from sea level"
                        % (text, height, HEIGHT_LIMIT_M / 1000.0))
    return Site(lat, lon, height)


def refraction_deg(alt_deg, pressure_hpa=STANDARD_PRESSURE_HPA,
                   temperature_c=STANDARD_TEMPERATURE_C):
    """The refraction (degrees) to add to an airless altitude for the
    apparent one: Saemundsson's inverse of Bennett's formula (Meeus,
    Astronomical Algorithms, 16.4), 1.02' cot(h + 10.3/(h + 5.11)) for
    1010 hPa and 10 C, scaled by P/1010 and 283/(273 + T). None below
    REFRACTION_FLOOR_DEG."""
    alt = np.asarray(alt_deg, dtype=np.float64)
    h = np.maximum(alt, REFRACTION_FLOOR_DEG)
    # Meeus' 0.0019279' brings the zenith's refraction to nought.
    arcmin = np.maximum(1.02 / np.tan(np.radians(h + 10.3 / (h + 5.11))) + 0.0019279, 0.0)
    arcmin = np.where(alt >= REFRACTION_FLOOR_DEG, arcmin, 0.0)
    return arcmin / 60.0 * (pressure_hpa / 1010.0) * (283.0 / (273.0 + temperature_c))


# --- Interpolation on a grid of days ---------------------------------------

class Grid:
    """Values (n, k) at days first + j * step, as piecewise polynomials:
    on each interval the Lagrange polynomial through the `points` nodes
    around it, held as power-series coefficients so that the instants
    cost one gather of the coefficients of their intervals and `points`
    multiply-adds a component. The coefficients of an interval depend on
    its nodes alone: two grids that share the nodes agree bit for bit."""

    def __init__(self, first, step, values, points=GRID_POINTS):
        values = np.asarray(values, dtype=np.float64)
        self.first, self.step, self.points = float(first), float(step), points
        self.behind = points // 2 - 1  # nodes before an interval's start
        offsets = np.arange(points) - self.behind
        inverse = np.linalg.inv(np.vander(offsets.astype(np.float64), increasing=True))
        # coefficients (points, k, intervals): power p of x in [0, 1), each
        # component's row of a power contiguous, gathered by interval in
        # one take; the sums over the nodes in their order.
        self.intervals = len(values) - points + 1
        nodes = np.ascontiguousarray(values.T)
        self.coefficients = np.empty((points, values.shape[1], self.intervals))
        for p in range(points):
            power = inverse[p, 0] * nodes[:, :self.intervals]
            for q in range(1, points):
                power += inverse[p, q] * nodes[:, q:q + self.intervals]
            self.coefficients[p] = power

    def span(self):
        """The first and last day the grid interpolates (between the
        interval-centred nodes)."""
        start = self.first + self.behind * self.step
        return start, start + self.intervals * self.step

    def values(self, days, rates=False):
        """The (k, m) values at the days; with rates, also their rates
        per day."""
        u = (np.asarray(days, dtype=np.float64) - self.first) / self.step - self.behind
        at = _index(u, self.intervals - 1)
        x = u - at
        c = self.coefficients.take(at, axis=2)  # (points, k, m)
        value = c[-1].copy()
        for p in range(self.points - 2, -1, -1):
            value *= x
            value += c[p]
        if not rates:
            return value
        rate = (self.points - 1) * c[-1]
        for p in range(self.points - 2, 0, -1):
            rate *= x
            rate += p * c[p]
        return value, rate / self.step

    def components(self, days, which=None):
        """The values of the components `which` (all by default) at the
        days, a 1-d array each."""
        value = self.values(days)
        return [value[k] for k in (range(len(value)) if which is None else which)]

    def __call__(self, days):
        """(m, k) values at the days."""
        return self.values(days).T


def grid_days(first_tt, last_tt, step=GRID_STEP_DAYS, points=GRID_POINTS):
    """The nodes (a multiple of step from day 0) that cover first_tt to
    last_tt with every interval's nodes."""
    lo = math.floor(first_tt / step) - (points // 2 - 1) - 1
    hi = math.floor(last_tt / step) + points // 2 + 1
    return np.arange(lo, hi + 1, dtype=np.float64) * step


# --- The clock ----------------------------------------------------------

_timescale = []


def timescale():
    """skyfield's timescale of its built-in tables, loaded once: the one
    skyfield.api's load.timescale(builtin=True) makes, from the same
    bundled arrays in the same way, without importing skyfield.iokit (its
    downloader's urllib and ssl: 25 ms of the start); through skyfield.api
    where those arrays are not found."""
    if not _timescale:
        try:
            from skyfield.functions import load_bundled_npy
            from skyfield.timelib import Timescale
            arrays = load_bundled_npy("iers.npz")
            daily_tt = arrays["tt_jd_minus_arange"]
            daily_tt = daily_tt + np.arange(len(daily_tt))
            daily_delta_t = (arrays["delta_t_1e7"] / 1e7).round(7)
            made = Timescale((daily_tt, daily_delta_t), arrays["leap_dates"],
                             arrays["leap_offsets"])
        except (ImportError, OSError, KeyError, TypeError, ValueError):
            from skyfield.api import load
            made = load.timescale(builtin=True)
        _timescale.append(made)
    return _timescale[0]


class Clock:
    """TT and UT1, and the Earth's rotation, over a span of TT days.

    delta_t(tt) in days; ut1(tt); tt_of_ut(ut); gast(tt) in radians, the
    Earth rotation angle of UT1 less the equation of the origins.

    Delta T is skyfield's on whole days, linearly between. The equation of
    the origins comes from the precession-nutation matrices of the place's
    grid (ERFA eors) and ERFA's s06, whose series (s + XY/2: 3.8 mas a
    century, terms of 2.6 mas over 18.6 years down to 0.002 mas over 13.7
    days) is taken every S_STEP_DAYS, linearly between (within 0.005 mas,
    the fastest terms lost); the equation itself goes linearly between
    the grid's nodes: within 0.04 arcsec of gst06a (its largest nutation
    term: 0.2 arcsec over 13.7 days). Every node is a whole day or a
    multiple of a step from day 0, its value that day's alone: clocks of
    overlapping spans agree bit for bit where both hold."""

    def __init__(self, first_tt, last_tt, rbpn_grid_days=None, rbpn=None):
        import erfa
        nodes = np.arange(math.floor(first_tt) - 3.0, math.ceil(last_tt) + 4.0, DELTA_T_STEP_DAYS)
        self._delta_t = Linear(nodes, np.asarray(timescale().tt_jd(nodes).delta_t,
                                                 dtype=np.float64) / 86400.0)
        if rbpn is None:
            rbpn_grid_days = grid_days(first_tt, last_tt)
            rbpn, _ = keptab.observed_place.precession_nutation(rbpn_grid_days)
        x, y = erfa.bpn2xy(rbpn)
        lo = math.floor(rbpn_grid_days[0] / S_STEP_DAYS)
        hi = math.ceil(rbpn_grid_days[-1] / S_STEP_DAYS)
        s_days = np.arange(lo, hi + 1, dtype=np.float64) * S_STEP_DAYS
        series = erfa.s06(s_days, 0.0, 0.0, 0.0)  # s + XY/2: s06 of X = Y = 0
        s = np.interp(rbpn_grid_days, s_days, series) - 0.5 * x * y
        eo = np.unwrap(erfa.eors(rbpn, s))
        # Delta T and the equation of the origins on the same whole days
        # (the latter's straight lines between the grid's nodes sampled
        # there), for one search of an instant's day.
        self._turn = Linear(nodes, np.stack([self._delta_t.values,
                                             np.interp(nodes, rbpn_grid_days, eo)]))

    def delta_t(self, tt):
        return self._delta_t(tt)

    def ut1(self, tt):
        return tt - self.delta_t(tt)

    def tt_of_ut(self, ut):
        tt = ut + self.delta_t(ut)
        return ut + self.delta_t(tt)

    def gast(self, tt):
        delta_t, eo = self._turn(tt)
        return earth_rotation_angle(tt - delta_t) - eo


class Linear:
    """numpy.interp(x, nodes, values) for nodes evenly spaced, bit for bit
    within them, its search for each x's interval replaced by a division:
    the same cost in any order of x. values (n,) or (k, n), each row
    interpolated."""

    def __init__(self, nodes, values):
        self.nodes, self.values = nodes, values
        self.first, self.step = nodes[0], nodes[1] - nodes[0]
        slopes = np.diff(values) / np.diff(nodes)
        self.slopes = np.concatenate([slopes, np.zeros(values.shape[:-1] + (1,))], axis=-1)

    def __call__(self, x):
        x = np.asarray(x, dtype=np.float64)
        at = _index((x - self.first) / self.step, len(self.nodes) - 2)
        return (self.slopes.take(at, axis=-1) * (x - self.nodes.take(at))
                + self.values.take(at, axis=-1))


def _index(u, last):
    """floor(u) as whole numbers within 0 to last (NaN gives one of them):
    truncated, as a number below 0 is taken to 0 all the same."""
    with np.errstate(invalid="ignore"):
        at = np.asarray(u).astype(np.int64)
    np.maximum(at, 0, out=at)
    np.minimum(at, last, out=at)
    return at


def earth_rotation_angle(ut1):
    """ERFA's era00 (IAU 2000) of UT1 JDs, radians in [0, 2 pi): the same
    formula on whole arrays without its per-call cost. (x - floor(x) is
    numpy.remainder(x, 1.0) bit for bit: both round the exact fraction
    once.)"""
    days = np.asarray(ut1, dtype=np.float64) - 2451545.0
    turns = days - np.floor(days)
    turns += 0.7790572732640
    turns += 0.00273781191135448 * days
    turns -= np.floor(turns)
    turns *= 2.0 * math.pi
    return turns


def wrap(angle):
    """Angles (radians) brought within half a turn of 0."""
    return angle - (2.0 * math.pi) * np.rint(angle / (2.0 * math.pi))


# --- The places of date ----------------------------------------------------

def light_time_place(observed, centre, days):
    """keptab.observed_place.light_time_place, each day's rounds stopped by
    its own change: a day's place does not depend on the other days
    solved with it (grids of overlapping spans share their nodes)."""
    op = keptab.observed_place
    c = op.speed_of_light()
    tau = np.zeros(days.shape)
    place, eccentric = observed.positions(days)
    todo = np.arange(len(days))
    for _ in range(op.LIGHT_TIME_ROUNDS):
        away = place[todo].T - centre[:, todo]
        new = np.sqrt(np.einsum("ij,ij->j", away, away)) / c
        moved = ~(np.abs(new - tau[todo]) <= op.LIGHT_TIME_TOLERANCE_DAYS)
        todo, new = todo[moved], new[moved]
        if not len(todo):
            break
        tau[todo] = new
        place[todo], eccentric[todo] = observed.positions(days[todo] - new, eccentric[todo])
    return place.T, tau


def apparent_vectors(places, days):
    """The observed body's apparent place of date from the centre as (n, 3)
    vectors of its distance (AU: the light-time distance), the true
    equator and equinox of date; and the Sun's, from the same centre (the
    Sun at rest during the light time: 6 km; no deflection), with the
    precession-nutation matrices. The directions are those of
    keptab.observed_place.Places.values; its light-time distance and the
    Sun are added here."""
    import erfa
    op = keptab.observed_place
    days = np.asarray(days, dtype=np.float64)
    to_equator = op._equator_to_ecliptic().T
    centre, velocity = places.centre(days)
    place, _ = light_time_place(places.observed, centre, days)
    away = to_equator @ (place - centre)
    distance = np.sqrt(np.sum(away * away, axis=0))
    astrometric = (away / distance).T
    sun_distance = np.sqrt(np.sum(centre * centre, axis=0))
    from_sun = op._units(to_equator @ place)
    to_centre = op._units(to_equator @ centre)
    limit = 1e-6 / np.maximum(sun_distance * sun_distance, 1.0)
    natural = erfa.ld(1.0, astrometric, from_sun, to_centre, sun_distance, limit)
    beta = (to_equator @ velocity).T / op.speed_of_light()
    bm1 = np.sqrt(1.0 - np.sum(beta * beta, axis=1))
    proper = erfa.ab(natural, beta, sun_distance, bm1)
    sun = erfa.ab(-to_centre, beta, sun_distance, bm1)
    rbpn, _ = op.precession_nutation(days)
    body = np.einsum("nij,nj->ni", rbpn, proper) * distance[:, None]
    sun = np.einsum("nij,nj->ni", rbpn, sun) * sun_distance[:, None]
    return body, sun, rbpn


class Track:
    """A body's place seen from a site, at any TT instants within the
    grid: `place` is a Grid of (m, 3) geocentric vectors of date (AU).

    The place is taken in the frame of the site's meridian: m toward the
    point of the equator on it, e east, z to the north pole, the site's
    own vector (on the meridian: no e) taken away. The local sidereal
    angle is gast plus the longitude; the local hour angle is the arc
    from m toward west."""

    def __init__(self, site, clock, place):
        self.site, self.clock, self.place = site, clock, place
        lat, self._lon = math.radians(site.lat_deg), math.radians(site.lon_deg)
        self._cos_lat, self._sin_lat = math.cos(lat), math.sin(lat)
        self._site_m = math.hypot(site.vector[0], site.vector[1])
        self._site_z = site.vector[2]

    def meridian(self, tt, rates=False):
        """The topocentric m, e, z (AU) at the TT instants; with rates,
        also their rates per day through the Earth's turn and the
        place's own motion."""
        tt = np.asarray(tt, dtype=np.float64)
        if rates:
            geo, motion = self.place.values(tt, rates=True)
        else:
            geo = self.place.values(tt)
        angle = self.clock.gast(tt) + self._lon
        c, s = np.cos(angle), np.sin(angle)
        m = c * geo[0] + s * geo[1]
        e = c * geo[1] - s * geo[0]
        z = geo[2] - self._site_z
        if not rates:
            return m - self._site_m, e, z
        dm = SIDEREAL_RATE * e + c * motion[0] + s * motion[1]
        de = c * motion[1] - s * motion[0] - SIDEREAL_RATE * m
        m -= self._site_m
        return (m, e, z), (dm, de, motion[2])

    def _horizontal(self, m, e, z):
        """East, north and up."""
        return (e, self._cos_lat * z - self._sin_lat * m,
                self._cos_lat * m + self._sin_lat * z)

    def hour_angle(self, tt):
        """The local hour angle (radians, in [-pi, pi]) alone."""
        m, e, _ = self.meridian(tt)
        return np.arctan2(-e, m)

    def state(self, tt):
        """Airless altitude, local hour angle (in [-pi, pi]) and
        declination, radians, of the topocentric place."""
        m, e, z = self.meridian(tt)
        east, north, up = self._horizontal(m, e, z)
        alt = np.arctan2(up, np.sqrt(east * east + north * north))
        return alt, np.arctan2(-e, m), np.arctan2(z, np.sqrt(m * m + e * e))

    def altitude(self, tt):
        """The airless altitude (radians) alone."""
        east, north, up = self._horizontal(*self.meridian(tt))
        return np.arctan2(up, np.sqrt(east * east + north * north))

    def declination(self, tt):
        """The topocentric declination of date (radians) alone."""
        m, e, z = self.meridian(tt)
        return np.arctan2(z, np.sqrt(m * m + e * e))

    def alt_az(self, tt):
        """Airless altitude and azimuth (from north through east), degrees."""
        east, north, up = self._horizontal(*self.meridian(tt))
        az = np.degrees(np.arctan2(east, north)) % 360.0
        return (np.degrees(np.arctan2(up, np.sqrt(east * east + north * north))),
                np.where(az >= 360.0, 0.0, az))

    def topocentric(self, tt):
        """Topocentric right ascension (hours) and declination (degrees)
        of date, and the distance (AU)."""
        m, e, z = self.meridian(tt)
        # The right ascension: the local sidereal angle less the hour angle.
        angle = self.clock.gast(tt) + self._lon
        ra = np.degrees(angle - np.arctan2(-e, m)) % 360.0 / 15.0
        return (np.where(ra >= 24.0, 0.0, ra), np.degrees(np.arctan2(z, np.sqrt(m * m + e * e))),
                np.sqrt(m * m + e * e + z * z))


class Sky:
    """The run's body and the Sun, apparent of date from the Earth's
    centre, on a grid covering first_tt to last_tt: body and sun are Grid
    interpolators of (m, 3) vectors (AU), clock the run's Clock. Every
    node is a multiple of GRID_STEP_DAYS and its values that day's alone:
    skies of overlapping spans agree bit for bit where both hold."""

    def __init__(self, bodies, first_tt, last_tt, places=None):
        import keptab.darkness
        places = places or keptab.observed_place.Places(bodies)
        if not places.geocentre:
            raise ValueError("the observer of the run is not the Earth")
        days = grid_days(first_tt, last_tt)
        body, sun, rbpn = apparent_vectors(places, days)
        sun = keptab.darkness.sun_correction(places, days, sun, rbpn)
        self.body = Grid(days[0], GRID_STEP_DAYS, body)
        self.sun = Grid(days[0], GRID_STEP_DAYS, sun)
        self.clock = Clock(first_tt, last_tt, days, rbpn)

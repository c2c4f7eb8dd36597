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
    around it, held as power-series coefficients so that an instant costs
    one gather and `points` multiply-adds a component."""

    def __init__(self, first, step, values, points=GRID_POINTS):
        values = np.asarray(values, dtype=np.float64)
        self.first, self.step, self.points = float(first), float(step), points
        self.behind = points // 2 - 1  # nodes before an interval's start
        offsets = np.arange(points) - self.behind
        inverse = np.linalg.inv(np.vander(offsets.astype(np.float64), increasing=True))
        # coefficients (k, points, intervals): power p of x in [0, 1), each
        # component's row of a power contiguous, for gathering by interval;
        # the sums over the nodes in their order.
        self.intervals = len(values) - points + 1
        nodes = np.ascontiguousarray(values.T)
        self.coefficients = np.empty((values.shape[1], points, self.intervals))
        for p in range(points):
            power = inverse[p, 0] * nodes[:, :self.intervals]
            for q in range(1, points):
                power += inverse[p, q] * nodes[:, q:q + self.intervals]
            self.coefficients[:, p] = power

    def span(self):
        """The first and last day the grid interpolates (between the
        interval-centred nodes)."""
        start = self.first + self.behind * self.step
        return start, start + self.intervals * self.step

    def components(self, days, which=None):
        """The values of the components `which` (all by default) at the
        days, a 1-d array each."""
        u = (np.asarray(days, dtype=np.float64) - self.first) / self.step - self.behind
        at = np.clip(np.floor(u).astype(np.int64), 0, self.intervals - 1)
        x = u - at
        out = []
        for k in range(len(self.coefficients)) if which is None else which:
            c = self.coefficients[k].take(at, axis=1)  # (points, m)
            result = c[-1]
            for p in range(self.points - 2, -1, -1):
                result = result * x + c[p]
            out.append(result)
        return out

    def __call__(self, days):
        """(m, k) values at the days."""
        return np.stack(self.components(days), axis=1)


def grid_days(first_tt, last_tt, step=GRID_STEP_DAYS, points=GRID_POINTS):
    """The nodes (a multiple of step from day 0) that cover first_tt to
    last_tt with every interval's nodes."""
    lo = math.floor(first_tt / step) - (points // 2 - 1) - 1
    hi = math.floor(last_tt / step) + points // 2 + 1
    return np.arange(lo, hi + 1, dtype=np.float64) * step


# --- The clock ----------------------------------------------------------

class Clock:
    """TT and UT1, and the Earth's rotation, over a span of TT days.

    delta_t(tt) in days; ut1(tt); tt_of_ut(ut); gast(tt) in radians, the
    Earth rotation angle of UT1 less the equation of the origins."""

    def __init__(self, first_tt, last_tt, rbpn_grid_days=None, rbpn=None):
        from skyfield.api import load
        import erfa
        ts = load.timescale(builtin=True)
        nodes = np.arange(math.floor(first_tt) - 3.0, math.ceil(last_tt) + 4.0, DELTA_T_STEP_DAYS)
        self._nodes = nodes
        self._delta_t = np.asarray(ts.tt_jd(nodes).delta_t, dtype=np.float64) / 86400.0
        if rbpn is None:
            rbpn_grid_days = grid_days(first_tt, last_tt)
            rbpn, _ = keptab.observed_place.precession_nutation(rbpn_grid_days)
        x, y = erfa.bpn2xy(rbpn)
        # The equation of the origins, linearly between the nodes: within
        # 0.04 arcsec of gst06a (its largest nutation term: 0.2 arcsec over
        # 13.7 days).
        self._eo_days = rbpn_grid_days
        self._eo = np.unwrap(erfa.eors(rbpn, erfa.s06(rbpn_grid_days, 0.0, x, y)))

    def delta_t(self, tt):
        return np.interp(tt, self._nodes, self._delta_t)

    def ut1(self, tt):
        return tt - self.delta_t(tt)

    def tt_of_ut(self, ut):
        tt = ut + self.delta_t(ut)
        return ut + self.delta_t(tt)

    def gast(self, tt):
        tt = np.asarray(tt, dtype=np.float64)
        return earth_rotation_angle(self.ut1(tt)) - np.interp(tt, self._eo_days, self._eo)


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


def remainder(a, b):
    """numpy.remainder(a, b) for a divisor b > 0, bit for bit, at half its
    cost: the exact fmod, moved up by b where negative (and -0 made +0, as
    numpy makes it)."""
    m = np.fmod(a, b)
    m += np.where(m < 0.0, b, 0.0)
    return m


# --- The places of date ----------------------------------------------------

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
    place, _ = op.light_time_place(places.observed, centre, days)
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
    grid: `place` is a Grid of (m, 3) geocentric vectors of date (AU)."""

    def __init__(self, site, clock, place):
        self.site, self.clock, self.place = site, clock, place
        self._lon = math.radians(site.lon_deg)

    def local(self, tt, z=True):
        """The topocentric vectors in the Earth's frame (3 arrays, AU; the
        first two alone without z)."""
        tt = np.asarray(tt, dtype=np.float64)
        geo = self.place.components(tt, (0, 1, 2) if z else (0, 1))
        theta = self.clock.gast(tt)
        c, s = np.cos(theta), np.sin(theta)
        vector = self.site.vector
        x = c * geo[0] + s * geo[1] - vector[0]
        y = c * geo[1] - s * geo[0] - vector[1]
        if not z:
            return x, y
        return x, y, geo[2] - vector[2]

    def _hour(self, x, y):
        return remainder(self._lon - np.arctan2(y, x) + math.pi, 2.0 * math.pi) - math.pi

    def hour_angle(self, tt):
        """The local hour angle (radians, in (-pi, pi]) alone."""
        return self._hour(*self.local(tt, z=False))

    def _horizontal(self, x, y, z):
        """East, north and up."""
        site = self.site
        e = site.east[0] * x + site.east[1] * y
        n = site.north[0] * x + site.north[1] * y + site.north[2] * z
        u = site.up[0] * x + site.up[1] * y + site.up[2] * z
        return e, n, u

    def state(self, tt):
        """Airless altitude, local hour angle (in (-pi, pi]) and
        declination, radians, of the topocentric place."""
        x, y, z = self.local(tt)
        e, n, u = self._horizontal(x, y, z)
        alt = np.arctan2(u, np.hypot(e, n))
        return alt, self._hour(x, y), np.arctan2(z, np.hypot(x, y))

    def altitude(self, tt):
        """The airless altitude (radians) alone."""
        e, n, u = self._horizontal(*self.local(tt))
        return np.arctan2(u, np.hypot(e, n))

    def declination(self, tt):
        """The topocentric declination of date (radians) alone."""
        x, y, z = self.local(tt)
        return np.arctan2(z, np.hypot(x, y))

    def alt_az(self, tt):
        """Airless altitude and azimuth (from north through east), degrees."""
        e, n, u = self._horizontal(*self.local(tt))
        az = np.degrees(np.arctan2(e, n)) % 360.0
        return np.degrees(np.arctan2(u, np.hypot(e, n))), np.where(az >= 360.0, 0.0, az)

    def topocentric(self, tt):
        """Topocentric right ascension (hours) and declination (degrees)
        of date, and the distance (AU)."""
        x, y, z = self.local(tt)
        theta = self.clock.gast(tt)
        c, s = np.cos(theta), np.sin(theta)
        xe, ye = c * x - s * y, s * x + c * y
        ra = np.degrees(np.arctan2(ye, xe)) % 360.0 / 15.0
        return (np.where(ra >= 24.0, 0.0, ra), np.degrees(np.arctan2(z, np.hypot(xe, ye))),
                np.sqrt(x * x + y * y + z * z))


class Sky:
    """The run's body and the Sun, apparent of date from the Earth's
    centre, on a grid covering first_tt to last_tt: body and sun are Grid
    interpolators of (m, 3) vectors (AU), clock the run's Clock."""

    def __init__(self, bodies, first_tt, last_tt):
        import keptab.darkness
        places = keptab.observed_place.Places(bodies)
        if not places.geocentre:
            raise ValueError("the observer of the run is not the Earth")
        days = grid_days(first_tt, last_tt)
        body, sun, rbpn = apparent_vectors(places, days)
        sun = keptab.darkness.sun_correction(places, days, sun, rbpn)
        self.body = Grid(days[0], GRID_STEP_DAYS, body)
        self.sun = Grid(days[0], GRID_STEP_DAYS, sun)
        self.clock = Clock(first_tt, last_tt, days, rbpn)

"""Where the observed body of a keptab run appears to the observer: its
astrometric place (J2000) and its apparent place of date, for every row.

keptab's table is geometric: both bodies on their ellipses at the same
instant, the observer where its elements put it. An observer at the
telescope sees the body where it was when the light left it, displaced by
the aberration of the observer's motion, against the equator and equinox
of the night. For each day of a run (TT):

  centre    the observer's place on its ellipse; when the observer is the
            Earth-Moon barycentre of keptab-elements, the Earth's centre:
            the barycentre moved by -Moon / (1 + EARTH_MOON_RATIO), the
            Moon's geocentric position and velocity from ERFA's moon98
            (which gives them in the GCRS, turned here to keptab's J2000
            ecliptic by keptab's own obliquity).
  astrometric
            the observed body on its ellipse at t - tau, tau the light
            time from there to the centre at t, solved by iteration until
            it changes by less than LIGHT_TIME_TOLERANCE_DAYS (three or
            four rounds); Kepler's equation solved to convergence each
            round. Right ascension and declination on keptab's equator of
            J2000, taken as the GCRS (they differ by the frame bias,
            0.02 arcsec).
  apparent  the astrometric direction bent by the Sun's gravity (ERFA ld),
            moved by the aberration of the centre's velocity about the Sun
            (ERFA ab), and turned to the true equator and equinox of date
            by the IAU 2006 precession and the IAU 2000A nutation (ERFA
            pn06; see NUTATION_TERMS); ecliptic longitude and latitude on
            the ecliptic and true equinox of date (the true obliquity).

Everything works on numpy arrays of days, a block of a table at a time.
The days are TT; nothing here needs UT.
"""

import math

import numpy as np

import keptab.bodies
import keptab.sky

# The Earth/Moon mass ratio that keptab-elements builds the barycentre with
# (DE405's, to which ERFA's epv00 is fitted; the IAU 2009 system's Moon/Earth
# ratio 0.0123000371 is the same to 3 parts in 10^7).
EARTH_MOON_RATIO = 81.30056
# ERFA's Moon costs 5 microseconds a day (5 s for a million days): it is
# taken every MOON_STEP_DAYS and interpolated through MOON_POINTS of them,
# within 11 km of moon98 (its own error against ELP reaches 32 km), which
# moves the Earth's centre by 0.13 km.
MOON_STEP_DAYS = 2.0
MOON_POINTS = 10
LIGHT_TIME_TOLERANCE_DAYS = 1e-12
LIGHT_TIME_ROUNDS = 12
# The step of the central difference that gives a velocity on an ellipse:
# its error, (n h)^2 / 6, stays below 10^-7 of the velocity for Mercury.
VELOCITY_STEP_DAYS = 0.01
# The nutation is the IAU 2000A series cut to its largest lunisolar terms,
# from skyfield's copy of the IAU tables: ERFA's full series (nut06a, 1365
# terms) costs 65 microseconds a day, 65 s for a run of a million days.
# 100 terms stay within 1.8 mas in longitude and 1.3 mas in obliquity of
# nut06a over 1800-2200 (tests/tools/test_keptab_observed_place.py).
NUTATION_TERMS = 100
NUTATION_ROWS = 4096

# The place's columns (without the centre's prefix), their decimals (the
# table's own six: 0.054 arcsec of right ascension at most) and the full
# circle of those that wrap.
COLUMNS = (("ra_j2000_h", 6, 24), ("dec_j2000_deg", 6, None), ("ra_apparent_h", 6, 24),
           ("dec_apparent_deg", 6, None), ("ecl_lon_apparent_deg", 6, 360),
           ("ecl_lat_apparent_deg", 6, None))
GEOCENTRE_PREFIX = "geo_"


def is_barycentre(body):
    """Whether keptab-elements' names block says this body is the
    Earth-Moon barycentre."""
    name = (body.name or "").lower().replace("\u2013", "-")
    return body.magnitude == {"planet": "earth"} or name.startswith(("earth-moon",
                                                                      "earth moon"))


def ellipse_positions(elements, days):
    """(3, n) heliocentric J2000 ecliptic positions (AU) of a body on its
    ellipse, Kepler's equation solved to convergence: the package's
    two-body propagator."""
    return keptab.bodies.heliocentric_positions(elements, days)


def ellipse_states(elements, days):
    """(3, n) positions (AU) and velocities (AU/day) on an ellipse."""
    h = VELOCITY_STEP_DAYS
    ahead, behind = ellipse_positions(elements, days + h), ellipse_positions(elements, days - h)
    return ellipse_positions(elements, days), (ahead - behind) / (2.0 * h)


def _equator_to_ecliptic():
    """keptab's turn from its equator of J2000 to its ecliptic."""
    eps = math.radians(keptab.sky.OBLIQUITY_DEG)
    c, s = math.cos(eps), math.sin(eps)
    return np.array([[1.0, 0.0, 0.0], [0.0, c, s], [0.0, -s, c]])


def earth_offset(days):
    """(3, n) position (AU) and velocity (AU/day) of the Earth's centre from
    the Earth-Moon barycentre, J2000 ecliptic."""
    import erfa

    def moon(nodes):
        pv = erfa.moon98(nodes, 0.0)
        return np.concatenate([pv["p"], pv["v"]], axis=1)

    state = on_grid(moon, days, MOON_STEP_DAYS, MOON_POINTS)
    turn = _equator_to_ecliptic()
    share = -1.0 / (1.0 + EARTH_MOON_RATIO)
    return share * (turn @ state[:, :3].T), share * (turn @ state[:, 3:].T)


def on_grid(function, days, step, points):
    """function (of an array of days, giving an (m, k) array) at the days,
    interpolated by Lagrange's polynomial through the points nodes around
    each day of a grid of the given step anchored at day 0: a day's value
    depends on that day alone, whatever the others."""
    at = np.floor(days / step).astype(np.int64)
    x = days / step - at
    offsets = np.arange(1 - points // 2, points // 2 + 1)
    low, high = at.min() + offsets[0], at.max() + offsets[-1]
    if high - low < points * len(days):
        nodes = np.arange(low, high + 1)  # the days of a run: every node
    else:
        nodes = np.unique(at[:, None] + offsets)
    values = function(nodes * step)
    first = np.searchsorted(nodes, at)
    # Lagrange's weights, the products of (x - m) over the other nodes
    # made from the running products from either end.
    factors = [x - m for m in offsets]
    before, after = [np.ones(len(days))], [np.ones(len(days))]
    for factor in factors[:-1]:
        before.append(before[-1] * factor)
    for factor in factors[:0:-1]:
        after.append(after[-1] * factor)
    result = np.zeros((len(days), values.shape[1]))
    for k, j in enumerate(offsets):
        scale = float(np.prod([j - m for m in offsets if m != j]))
        weight = before[k] * after[len(offsets) - 1 - k] / scale
        result += weight[:, None] * values[first + j]
    return result


def speed_of_light():
    """AU per day."""
    import erfa
    return erfa.CMPS * erfa.DAYSEC / erfa.DAU


def light_time_place(observed, centre, days):
    """The observed body's heliocentric position (3, n) at t - tau, and tau
    (days): the light leaving it at t - tau reaches the centre (3, n,
    heliocentric at t). Each round takes tau from the distance of the
    round before; it shrinks the error by v/c (10^-4), so the rounds stop
    at LIGHT_TIME_TOLERANCE_DAYS after three or four."""
    c = speed_of_light()
    tau = np.zeros(days.shape)
    for _ in range(LIGHT_TIME_ROUNDS):
        place = ellipse_positions(observed, days - tau)
        away = place - centre
        new = np.sqrt(np.sum(away * away, axis=0)) / c
        if not np.max(np.abs(new - tau), initial=0.0) > LIGHT_TIME_TOLERANCE_DAYS:
            break
        tau = new
    return place, tau


def nutation(days):
    """IAU 2000A nutation in longitude and obliquity (radians), the series
    cut to NUTATION_TERMS lunisolar terms; NUTATION_ROWS days at a time,
    as the series takes 50 bytes a term and a day."""
    from skyfield.nutationlib import iau2000a
    tenth_microarcsec = math.radians(1e-7 / 3600.0)
    dpsi, deps = np.empty(len(days)), np.empty(len(days))
    for start in range(0, len(days), NUTATION_ROWS):
        part = slice(start, start + NUTATION_ROWS)
        dpsi[part], deps[part] = iau2000a(days[part], 5, NUTATION_TERMS, 0)
    return dpsi * tenth_microarcsec, deps * tenth_microarcsec


def precession_nutation(days):
    """(n, 3, 3) matrices from the GCRS to the true equator and equinox of
    date (frame bias, IAU 2006 precession, nutation) and the true
    obliquity of date (radians)."""
    import erfa
    dpsi, deps = nutation(days)
    epsa, _, _, _, _, rbpn = erfa.pn06(days, 0.0, dpsi, deps)
    return rbpn, epsa + deps


def _units(vectors):
    """(n, 3) unit vectors of (3, n) vectors."""
    return (vectors / np.sqrt(np.sum(vectors * vectors, axis=0))).T


def _spherical(units):
    """Longitude (degrees, [0, 360)) and latitude (degrees) of (n, 3) unit
    vectors."""
    lon = np.degrees(np.arctan2(units[:, 1], units[:, 0])) % 360.0
    lat = np.degrees(np.arctan2(units[:, 2], np.hypot(units[:, 0], units[:, 1])))
    return np.where(lon >= 360.0, 0.0, lon), lat


class Places:
    """The places of a run's observed body, seen from its observer's
    centre (the Earth's for the Earth-Moon barycentre).

    geocentre: whether the centre is the Earth's.
    columns: the names of the columns, in the order of values().
    note: one line on the centre, for standard error.
    """

    def __init__(self, bodies):
        self.observed = bodies.observed.elements
        self.observer = bodies.observer.elements
        self.geocentre = is_barycentre(bodies.observer)
        prefix = GEOCENTRE_PREFIX if self.geocentre else ""
        self.columns = tuple(prefix + name for name, _, _ in COLUMNS)
        if self.geocentre:
            self.note = ("%s* columns: %s from the Earth's centre, not from the Earth-Moon "
                         "barycentre of the elements (moved by ERFA's Moon); astrometric "
                         "J2000 and apparent of date"
                         % (prefix, bodies.observed.name or "the observed body"))
        else:
            self.note = None

    def centre(self, days):
        """(3, n) heliocentric position and velocity of the centre."""
        place, velocity = ellipse_states(self.observer, days)
        if self.geocentre:
            offset, motion = earth_offset(days)
            place, velocity = place + offset, velocity + motion
        return place, velocity

    def values(self, days):
        """The columns' values (float64 arrays, NaN where the day is not a
        number, or where the body stands at the centre) for TT days."""
        days = np.asarray(days, dtype=np.float64)
        good = np.isfinite(days)
        out = [np.full(days.shape, np.nan) for _ in self.columns]
        if good.any():
            with np.errstate(invalid="ignore", divide="ignore"):
                for column, values in zip(out, self._values(days[good])):
                    column[good] = values
        return out

    def _values(self, t):
        import erfa
        to_equator = _equator_to_ecliptic().T
        centre, velocity = self.centre(t)
        place, _ = light_time_place(self.observed, centre, t)
        astrometric = _units(to_equator @ (place - centre))
        ra, dec = _spherical(astrometric)
        # The Sun's deflection, for a body at a finite distance (ERFA ld),
        # limited as ERFA's ldsun limits it; then the aberration.
        sun_distance = np.sqrt(np.sum(centre * centre, axis=0))
        from_sun = _units(to_equator @ place)
        to_centre = _units(to_equator @ centre)
        limit = 1e-6 / np.maximum(sun_distance * sun_distance, 1.0)
        natural = erfa.ld(1.0, astrometric, from_sun, to_centre, sun_distance, limit)
        beta = (to_equator @ velocity).T / speed_of_light()
        proper = erfa.ab(natural, beta, sun_distance, np.sqrt(1.0 - np.sum(beta * beta, axis=1)))
        rbpn, obliquity = precession_nutation(t)
        apparent = np.einsum("nij,nj->ni", rbpn, proper)
        ra_app, dec_app = _spherical(apparent)
        c, s = np.cos(obliquity), np.sin(obliquity)
        ecliptic = np.stack([apparent[:, 0], c * apparent[:, 1] + s * apparent[:, 2],
                             c * apparent[:, 2] - s * apparent[:, 1]], axis=1)
        lon, lat = _spherical(ecliptic)
        return ra / 15.0, dec, ra_app / 15.0, dec_app, lon, lat


# --- Text -----------------------------------------------------------------

_digit_tables = {}


def _digit_table(places):
    """(10**places, places) byte matrix of the digits of 0 to 10**places - 1,
    leading zeros kept; made once."""
    table = _digit_tables.get(places)
    if table is None:
        numbers = np.arange(10 ** places, dtype=np.int32)
        table = np.empty((len(numbers), places), np.uint8)
        for column in range(places - 1, -1, -1):
            numbers, digit = np.divmod(numbers, 10)
            table[:, column] = digit + 48
        _digit_tables[places] = table
    return table


def fixed_point(values, decimals, modulus=None):
    """Values as fixed-point text with the given decimals (1 to 6), as an
    (n, width) byte matrix and a mask of the bytes kept (nothing where a
    value is not a number). Rounded as numpy.rint rounds value *
    10**decimals; with a modulus (24 for hours, 360 for degrees) a value
    that rounds up to it is written as 0."""
    values = np.asarray(values, dtype=np.float64)
    scale = 10 ** decimals
    good = np.isfinite(values) & (np.abs(values) < 1e15 / scale)
    units = np.rint(np.abs(np.where(good, values, 0.0)) * scale).astype(np.int64)
    if modulus is not None:
        units %= int(modulus) * scale
    negative = good & (values < 0.0) & (units > 0)
    whole, fraction = np.divmod(units, scale)
    width = len(str(int(whole.max(initial=0))))
    if width <= 4:
        digits = np.take(_digit_table(width), whole, axis=0)
    else:
        places = 10 ** np.arange(width - 1, -1, -1, dtype=np.int64)
        digits = ((whole[:, None] // places) % 10 + 48).astype(np.uint8)
    matrix = np.empty((len(values), width + decimals + 2), np.uint8)
    keep = np.empty(matrix.shape, bool)
    matrix[:, 0] = ord("-")
    keep[:, 0] = negative
    matrix[:, 1:width + 1] = digits
    # No leading zeros, but the units' digit always.
    keep[:, 1:width + 1] = np.cumsum(digits > 48, axis=1) > 0
    keep[:, width] = True
    matrix[:, width + 1] = ord(".")
    matrix[:, width + 2:] = np.take(_digit_table(decimals), fraction, axis=0)
    keep[:, width + 1:] = True
    keep &= good[:, None]
    return matrix, keep


def column_texts(values):
    """The (matrix, keep) text of each column of Places.values()."""
    return [fixed_point(v, decimals, modulus)
            for v, (_, decimals, modulus) in zip(values, COLUMNS)]

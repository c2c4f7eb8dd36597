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

import keptab.shown
import keptab.sky
import keptab.twobody

# The Earth/Moon mass ratio that keptab-elements builds the barycentre with
# (DE405's, to which ERFA's epv00 is fitted; the IAU 2009 system's Moon/Earth
# ratio 0.0123000371 is the same to 3 parts in 10^7).
EARTH_MOON_RATIO = 81.30056
# ERFA's Moon costs 5 microseconds a day and the precession-nutation 1.5:
# both are taken on a grid of days and interpolated. The Moon is taken every
# MOON_STEP_DAYS, in axes turning with its mean sidereal motion
# (MOON_SIDEREAL_DAYS), where its fastest terms are slower, and interpolated
# through MOON_POINTS of them by Hermite's polynomial (positions and
# velocities): the Earth's centre within 0.9 km of where moon98 puts it
# (moon98's own error against ELP, 32 km, moves it by 0.4 km), 5 mas at
# the nearest Venus comes (0.26 AU). The turn to the
# equator of date is taken every PN_STEP_DAYS and interpolated through
# PN_POINTS: within 7 mas of its value day by day, against its 1.8 mas from
# the full nutation (tests/tools/test_keptab_observed_place.py).
MOON_STEP_DAYS = 7.0
MOON_POINTS = 8
MOON_SIDEREAL_DAYS = 27.321661
PN_STEP_DAYS = 3.0
PN_POINTS = 12
LIGHT_TIME_TOLERANCE_DAYS = 1e-12
LIGHT_TIME_ROUNDS = 12
# The nutation is the IAU 2000A series cut to its largest lunisolar terms,
# from skyfield's copy of the IAU tables: ERFA's full series (nut06a, 1365
# terms) costs 65 microseconds a day, 65 s for a run of a million days.
# 100 terms stay within 1.8 mas in longitude and 1.3 mas in obliquity of
# nut06a over 1800-2200 (tests/tools/test_keptab_observed_place.py).
NUTATION_TERMS = 100
NUTATION_ROWS = 16384

# The place's columns (without the centre's prefix), their decimals (the
# table's own six: 0.054 arcsec of right ascension at most) and the full
# circle of those that wrap.
COLUMNS = (("ra_j2000_h", 6, 24), ("dec_j2000_deg", 6, None), ("ra_apparent_h", 6, 24),
           ("dec_apparent_deg", 6, None), ("ecl_lon_apparent_deg", 6, 360),
           ("ecl_lat_apparent_deg", 6, None))
GEOCENTRE_PREFIX = "geo_"
# How far each row of the table stands from where the converged ellipses
# place the body seen from the observer: keptab solves Kepler's equation in
# a fixed 100 steps, which a body of e near 1 outruns near perihelion.
SHORTFALL_COLUMN = ("kepler_shortfall_arcsec", 3, None)
SHORTFALL_LIMIT_ARCSEC = 1.0


def is_barycentre(body):
    """Whether keptab-elements' names block says this body is the
    Earth-Moon barycentre."""
    name = (body.name or "").lower().replace("\u2013", "-")
    return body.magnitude == {"planet": "earth"} or name.startswith(("earth-moon",
                                                                      "earth moon"))


def ellipse_positions(elements, days):
    """(3, n) heliocentric J2000 ecliptic positions (AU) of a body on its
    ellipse, Kepler's equation solved to convergence."""
    return keptab.twobody.Ellipse(elements).positions(days)[0].T


def _equator_to_ecliptic():
    """keptab's turn from its equator of J2000 to its ecliptic."""
    eps = math.radians(keptab.sky.OBLIQUITY_DEG)
    c, s = math.cos(eps), math.sin(eps)
    return np.array([[1.0, 0.0, 0.0], [0.0, c, s], [0.0, -s, c]])


def _turn_about_pole(vectors, angle):
    """(n, 3) vectors turned by angle (radians, (n,)) about the z axis."""
    c, s = np.cos(angle), np.sin(angle)
    return np.stack([c * vectors[:, 0] - s * vectors[:, 1], s * vectors[:, 0] + c * vectors[:, 1],
                     vectors[:, 2]], axis=1)


def _moon_phase(days):
    return (2.0 * math.pi / MOON_SIDEREAL_DAYS) * (days - 2451545.0)


def _moon_on_nodes(nodes):
    """The Moon's geocentric position (AU) and its rate (AU/day) on grid
    nodes, J2000 ecliptic, in axes turned back by its mean sidereal motion
    (the rate is the one in the turning axes)."""
    import erfa
    pv = erfa.moon98(nodes, 0.0)
    turn = _equator_to_ecliptic().T
    place, velocity = pv["p"] @ turn, pv["v"] @ turn
    omega = 2.0 * math.pi / MOON_SIDEREAL_DAYS
    velocity[:, 0] += omega * place[:, 1]
    velocity[:, 1] -= omega * place[:, 0]
    back = -_moon_phase(nodes)
    return _turn_about_pole(place, back), _turn_about_pole(velocity, back)


def _pn_on_nodes(nodes):
    rbpn, obliquity = precession_nutation(nodes)
    return np.concatenate([rbpn.reshape(len(nodes), 9), obliquity[:, None]], axis=1)


def slow_quantities(days, geocentre):
    """(n, 3, 3) turns to the true equator and equinox of date, the true
    obliquity (radians) and, with the geocentre, earth_offset(days); else
    None for those."""
    values = on_grid(_pn_on_nodes, days, PN_STEP_DAYS, PN_POINTS)[0]
    rbpn, obliquity = values[:, :9].reshape(len(days), 3, 3), values[:, 9]
    if not geocentre:
        return rbpn, obliquity, None, None
    return (rbpn, obliquity) + earth_offset(days)


def earth_offset(days):
    """The (3, n) position (AU) and velocity (AU/day) of the Earth's centre
    from the Earth-Moon barycentre, -Moon / (1 + EARTH_MOON_RATIO), J2000
    ecliptic."""
    place, rate = on_grid(_moon_on_nodes, days, MOON_STEP_DAYS, MOON_POINTS, hermite=True)
    phase, share = _moon_phase(days), -1.0 / (1.0 + EARTH_MOON_RATIO)
    omega = 2.0 * math.pi / MOON_SIDEREAL_DAYS
    offset = _turn_about_pole(place, phase)
    motion = _turn_about_pole(rate, phase)
    motion[:, 0] -= omega * offset[:, 1]
    motion[:, 1] += omega * offset[:, 0]
    return share * offset.T, share * motion.T


def on_grid(function, days, step, points, hermite=False):
    """function (of an array of days) at the days, interpolated through
    the points nodes around each day of a grid of the given step anchored
    at day 0: a day's value depends on that day alone, whatever the others.

    The function gives an (m, k) array, interpolated by Lagrange's
    polynomial, returned as (values, None); with hermite, it gives values
    and their rates per day, both (m, k): the values are interpolated by
    Hermite's polynomial (through values and rates), the rates by
    Lagrange's, and both are returned."""
    at = np.floor(days / step).astype(np.int64)
    x = days / step - at
    offsets = np.arange(1 - points // 2, points // 2 + 1)
    low, high = at.min() + offsets[0], at.max() + offsets[-1]
    if high - low < points * len(days):
        nodes = np.arange(low, high + 1)  # the days of a run: every node
    else:
        nodes = np.unique(at[:, None] + offsets)
    computed = function(nodes * step)
    values, rates = computed if hermite else (computed, None)
    first = np.searchsorted(nodes, at)
    # A run's days fall on a few places between the nodes (3 for a step of
    # 3 days and rows a day apart): the weights are made once for each.
    phases, row_phase = np.unique(x, return_inverse=True)
    weights, slopes = lagrange_weights(phases, offsets, hermite)
    # Row i's value is the sum over its nodes of weight times the node's
    # value, taken in the nodes' order.
    columns = first[:, None] + offsets

    def product(w, c, stacked):
        w = w[row_phase]
        total = w[:, 0, None] * stacked[c[:, 0]]
        for k in range(1, w.shape[1]):
            total += w[:, k, None] * stacked[c[:, k]]
        return total
    if not hermite:
        return product(weights, columns, values), None
    # Hermite's weights of a node's value and rate, and their slopes: with
    # l_j Lagrange's weight and c_j the sum of 1 / (j - m) over the other
    # nodes, (1 - 2 (x - j) c_j) l_j^2 and (x - j) l_j^2 (times the step,
    # the rates being per day).
    c = np.array([sum(1.0 / (j - m) for m in offsets if m != j) for j in offsets])
    apart = phases[:, None] - offsets
    square, twice = weights * weights, 2.0 * weights * slopes
    of_values = (1.0 - 2.0 * apart * c) * square
    of_rates = apart * square * step
    slope_of_values = (-2.0 * c * square + (1.0 - 2.0 * apart * c) * twice) / step
    slope_of_rates = square + apart * twice
    both = np.concatenate([columns, columns + len(nodes)], axis=1)
    stacked = np.concatenate([values, rates])
    return (product(np.concatenate([of_values, of_rates], axis=1), both, stacked),
            product(np.concatenate([slope_of_values, slope_of_rates], axis=1), both, stacked))


def lagrange_weights(x, offsets, slopes=True):
    """(n, points) weights of Lagrange's polynomial through nodes at the
    offsets (whole numbers) at the places x, and their slopes (per unit of
    x; None unless asked for): products over the nodes, made for a few
    places at a time."""
    points = len(offsets)
    factors = [x - m for m in offsets]
    weights = np.empty((len(x), points))
    slope = np.zeros((len(x), points)) if slopes else None
    for j in range(points):
        others = [k for k in range(points) if k != j]
        scale = np.prod([float(offsets[j] - offsets[k]) for k in others])
        weights[:, j] = np.prod([factors[k] for k in others], axis=0) / scale
        for k in others if slopes else ():
            slope[:, j] += np.prod([factors[m] for m in others if m != k], axis=0) / scale
    return weights, slope


def speed_of_light():
    """AU per day."""
    import erfa
    return erfa.CMPS * erfa.DAYSEC / erfa.DAU


def light_time_place(observed, centre, days, geometric=None):
    """The observed body's heliocentric position (3, n) at t - tau, and tau
    (days): the light leaving it at t - tau reaches the centre (3, n,
    heliocentric at t). Each round takes tau from the distance of the
    round before; it shrinks the error by v/c (10^-4), so the rounds stop
    at LIGHT_TIME_TOLERANCE_DAYS after three or four. observed is a
    keptab.twobody.Ellipse; each round's Kepler solution starts from the
    one before. geometric, when given, is observed.positions(days): the
    first round's."""
    c = speed_of_light()
    tau = np.zeros(days.shape)
    place, eccentric = observed.positions(days) if geometric is None else geometric
    for _ in range(LIGHT_TIME_ROUNDS):
        away = place.T - centre
        new = np.sqrt(np.einsum("ij,ij->j", away, away)) / c
        if not np.max(np.abs(new - tau), initial=0.0) > LIGHT_TIME_TOLERANCE_DAYS:
            break
        tau = new
        place, eccentric = observed.positions(days - tau, eccentric)
    return place.T, tau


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
        self.observed = keptab.twobody.Ellipse(bodies.observed.elements)
        self.observer = keptab.twobody.Ellipse(bodies.observer.elements)
        self.geocentre = is_barycentre(bodies.observer)
        prefix = GEOCENTRE_PREFIX if self.geocentre else ""
        self.columns = tuple(prefix + name for name, _, _ in COLUMNS)
        if self.geocentre:
            self.note = ("%s* columns: %s from the Earth's centre, not from the Earth-Moon "
                         "barycentre of the elements (moved by ERFA's Moon); astrometric "
                         "J2000 and apparent of date"
                         % (prefix, keptab.shown.visible(bodies.observed.name or
                                                         "the observed body")))
        else:
            self.note = None

    def centre(self, days):
        """(3, n) heliocentric position and velocity of the centre."""
        place, velocity = (v.T for v in self.observer.states(days))
        if self.geocentre:
            offset, motion = earth_offset(days)
            place, velocity = place + offset, velocity + motion
        return place, velocity

    def values(self, days):
        """The columns' values (float64 arrays, NaN where the day is not a
        number, or where the body stands at the centre) for TT days."""
        return self.values_and_shortfall(days)[0]

    def values_and_shortfall(self, days, lon_deg=None, lat_deg=None):
        """values(days) and, given the rows' ecliptic longitudes and
        latitudes, their shortfall (else None), from one solution of each
        ellipse: the angle (arcsec) at the observer between the direction
        of the row (keptab's own geometric place) and the observed body on
        the converged ellipses at the same instant, NaN where the row holds
        no number."""
        days = np.asarray(days, dtype=np.float64)
        good = np.isfinite(days)
        out = [np.full(days.shape, np.nan) for _ in self.columns]
        angle = None if lon_deg is None else np.full(days.shape, np.nan)
        if good.any():
            t = days[good]
            with np.errstate(invalid="ignore", divide="ignore"):
                observer = self.observer.states(t)
                geometric = self.observed.positions(t)
                for column, values in zip(out, self._values(t, observer, geometric)):
                    column[good] = values
                if angle is not None:
                    angle[good] = _angle_from_row(lon_deg[good], lat_deg[good],
                                                  (geometric[0] - observer[0]).T)
        return out, angle

    def _values(self, t, observer, geometric):
        import erfa
        to_equator = _equator_to_ecliptic().T
        slow = slow_quantities(t, self.geocentre)
        rbpn, obliquity = slow[:2]
        centre, velocity = (v.T.copy() for v in observer)
        if self.geocentre:
            centre += slow[2]
            velocity += slow[3]
        place, _ = light_time_place(self.observed, centre, t, geometric)
        astrometric = _units(to_equator @ (place - centre))
        ra, dec = _spherical(astrometric)
        # The Sun's deflection, for a body at a finite distance (ERFA ld),
        # limited as ERFA's ldsun limits it; then the aberration.
        sun_distance = np.sqrt(np.einsum("ij,ij->j", centre, centre))
        from_sun = _units(to_equator @ place)
        to_centre = _units(to_equator @ centre)
        limit = 1e-6 / np.maximum(sun_distance * sun_distance, 1.0)
        natural = erfa.ld(1.0, astrometric, from_sun, to_centre, sun_distance, limit)
        beta = (to_equator @ velocity).T / speed_of_light()
        proper = erfa.ab(natural, beta, sun_distance,
                         np.sqrt(1.0 - np.einsum("ij,ij->i", beta, beta)))
        apparent = np.matmul(rbpn, proper[:, :, None])[:, :, 0]
        ra_app, dec_app = _spherical(apparent)
        c, s = np.cos(obliquity), np.sin(obliquity)
        ecliptic = np.stack([apparent[:, 0], c * apparent[:, 1] + s * apparent[:, 2],
                             c * apparent[:, 2] - s * apparent[:, 1]], axis=1)
        lon, lat = _spherical(ecliptic)
        return ra / 15.0, dec, ra_app / 15.0, dec_app, lon, lat


def _angle_from_row(lon_deg, lat_deg, away):
    """The angle (arcsec) between the directions of the rows' ecliptic
    longitudes and latitudes and the (3, n) vectors away; NaN where a row
    holds no number."""
    lon, lat = np.radians(lon_deg), np.radians(lat_deg)
    row = np.stack([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon), np.sin(lat)])
    across = np.cross(row, away, axis=0)
    return np.degrees(np.arctan2(np.sqrt(np.einsum("ij,ij->j", across, across)),
                                 np.einsum("ij,ij->j", row, away))) * 3600.0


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

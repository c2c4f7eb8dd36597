"""What an observer looks up first about a row of a keptab table.

apparent_magnitude: the brightness of the observed body from its distances
    and phase angle. Planets by the formulas of Mallama and Hilton (2018) as
    skyfield.magnitudelib implements them; minor planets by the IAU H-G
    system; comets as m = H + 5 log10(delta) + 2.5 K log10(r).
constellation: the IAU constellation of a position, from the boundaries
    that skyfield ships (load_constellation_map), the position precessed to
    their mean equator and equinox of B1875.
side: east or west of the Sun (evening or morning sky).
ra_hms, dec_dms: right ascension and declination as sexagesimal text.

Everything takes and returns numpy arrays, one element per row. keptab's
equatorial frame is its ecliptic turned by the fixed obliquity 23.439291
degrees: for elements on the J2000 ecliptic (the planet table, minor-planet
and comet lines) that is the mean equator and equinox of J2000, taken here
as ICRS (they differ by the frame bias, 0.02 arcsec).
"""

import math
import re


OBLIQUITY_DEG = 23.439291   # keptab's fixed obliquity
J2000 = 2451545.0
DAYS_PER_JULIAN_YEAR = 365.25

# skyfield's identifiers of the planets its magnitude formulas serve.
PLANET_TARGETS = {"mercury": 199, "venus": 299, "earth": 399, "mars": 499, "jupiter": 599,
                  "saturn": 699, "uranus": 799, "neptune": 899}
# Bodies keptab-elements knows by name that have no magnitude formula.
PLANETS_WITHOUT_FORMULA = ("pluto",)


# The libraries the magnitudes and constellations need, with their Debian
# packages.
LIBRARIES = (("skyfield", "python3-skyfield"), ("erfa", "python3-erfa"))


def missing_libraries():
    """The (module, Debian package) of those LIBRARIES that do not import
    here."""
    import importlib
    import keptab.cli
    missing = []
    # Called before a tool makes or writes anything: an interrupt ends it
    # at once while the libraries load.
    with keptab.cli.ending_at_once():
        # numpy first, by Python's own import: ERFA's extension imports it
        # from C, which prints the traceback of a failure.
        import numpy  # noqa: F401
        for module, package in LIBRARIES:
            try:
                importlib.import_module(module)
            except ImportError:
                keptab.cli.raise_if_interrupted()
                missing.append((module, package))
        if not missing:
            # What the constellations load, here too, rather than while the
            # first rows are written.
            import skyfield.constellationlib  # noqa: F401
            import skyfield.timelib  # noqa: F401
    return missing


class MagnitudeError(ValueError):
    """A magnitude text that cannot be read; one line saying why."""


# --- Magnitude parameters -------------------------------------------------

_NUMBER = re.compile(r"[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?")


def parse_magnitude(text):
    """The parameters of H=..,G=.. (minor planet), H=..,K=.. (comet) or
    planet=NAME, as a dict: {"H": h, "G": g}, {"H": h, "K": k} or
    {"planet": name}. Raises MagnitudeError."""
    given = {}
    for part in text.split(","):
        key, equals, value = part.partition("=")
        key, value = key.strip(), value.strip()
        if not equals or not key or not value:
            raise MagnitudeError("%r is not NAME=VALUE (H=..,G=.. or H=..,K=.. or "
                                 "planet=NAME)" % part.strip())
        upper = key.upper()
        if upper == "PLANET":
            name = value.lower()
            if name not in PLANET_TARGETS and name not in PLANETS_WITHOUT_FORMULA:
                raise MagnitudeError("planet=%s: no such planet (%s)"
                                     % (value, ", ".join(PLANET_TARGETS)))
            upper, parsed = "planet", name
        elif upper in ("H", "G", "K"):
            if not _NUMBER.fullmatch(value) or not math.isfinite(float(value)):
                raise MagnitudeError("%s=%s: not a number" % (key, value))
            parsed = float(value)
        else:
            raise MagnitudeError("unknown magnitude parameter %r (H, G, K, planet)" % key)
        if upper in given:
            raise MagnitudeError("%s given twice" % key)
        given[upper] = parsed
    keys = set(given)
    if keys in ({"H", "G"}, {"H", "K"}, {"planet"}):
        return given
    raise MagnitudeError("give H and G (minor planet), H and K (comet) or planet=NAME, "
                         "not %s" % "+".join(sorted(keys)))


def magnitude_text(params):
    """The text parse_magnitude reads back as params; "none" for None."""
    if params is None:
        return "none"
    if "planet" in params:
        return "planet=%s" % params["planet"]
    slope = "G" if "G" in params else "K"
    return "H=%r,%s=%r" % (params["H"], slope, params[slope])


# --- Apparent magnitude ---------------------------------------------------

def _floats(values):
    import numpy as np
    return np.asarray(values, dtype=np.float64)


def hg_magnitude(h, g, sun_dist_au, obs_dist_au, phase_deg):
    """The IAU H-G magnitude of a minor planet (Bowell et al. 1989)."""
    import numpy as np
    r, delta, alpha = _floats(sun_dist_au), _floats(obs_dist_au), np.radians(phase_deg)
    tan_half = np.tan(0.5 * alpha)
    phi1 = np.exp(-3.33 * tan_half ** 0.63)
    phi2 = np.exp(-1.87 * tan_half ** 1.22)
    return h + 5.0 * np.log10(r * delta) - 2.5 * np.log10((1.0 - g) * phi1 + g * phi2)


def comet_magnitude(h, k, sun_dist_au, obs_dist_au):
    """A comet's total magnitude, m = H + 5 log10(delta) + 2.5 K log10(r)."""
    import numpy as np
    return h + 5.0 * np.log10(_floats(obs_dist_au)) + 2.5 * k * np.log10(_floats(sun_dist_au))


def unit_vectors(lon, lat):
    """(3, n) unit vectors of longitudes and latitudes in radians."""
    import numpy as np
    cos_lat = np.cos(lat)
    return np.array([cos_lat * np.cos(lon), cos_lat * np.sin(lon), np.sin(lat)])


def ecliptic_to_equator(vectors):
    """keptab's turn of ecliptic vectors (3, n) to its equator."""
    import numpy as np
    eps = math.radians(OBLIQUITY_DEG)
    x, y, z = vectors
    return np.array([x, math.cos(eps) * y - math.sin(eps) * z,
                     math.sin(eps) * y + math.cos(eps) * z])


_timescale = None


def _time(jd_tt):
    global _timescale
    if _timescale is None:
        from skyfield.api import load
        _timescale = load.timescale(builtin=True)
    return _timescale.tt_jd(jd_tt)


def planet_magnitude(planet, sun_dist_au, obs_dist_au, phase_deg, jd, ra_hours, dec_deg,
                     sun_direction=None):
    """A planet's magnitude by skyfield's planetary_magnitude.

    The formula reads the geometry from two vectors: the observer's
    position from the Sun and the body's from the observer. They are built
    here with the table's own distances and phase angle, the body in its
    direction from the observer (ra_hours, dec_deg), the Sun on the side
    that sun_direction gives ((3, n) ecliptic vectors from the observer to
    the Sun). That side matters only for the sub-solar latitudes of Saturn's
    rings and Uranus' pole; without sun_direction the Sun is placed along
    the body's ecliptic longitude, which can leave the sub-solar latitude
    off by the phase angle: Uranus' magnitude moves by 0.00084 mag a degree
    of it (0.003 mag at most from the Earth), Saturn's rings by up to a
    tenth of a magnitude, so Saturn is then NaN. NaN also where the formula
    has no value (Saturn beyond 6.5 degrees of phase, Neptune beyond 1.9
    degrees before 2000) or a field is missing.
    """
    import numpy as np
    from skyfield.magnitudelib import planetary_magnitude
    from skyfield.positionlib import ICRF

    r, delta = _floats(sun_dist_au), _floats(obs_dist_au)
    if planet == "saturn" and sun_direction is None:
        return np.full(r.shape, np.nan)
    phase = np.radians(_floats(phase_deg))
    jd = np.broadcast_to(_floats(jd), r.shape)
    u = unit_vectors(np.radians(_floats(ra_hours) * 15.0), np.radians(_floats(dec_deg)))
    if sun_direction is None:
        # Along the ecliptic eastward of the body, perpendicular to it.
        beyond = ecliptic_to_equator(np.array([np.zeros_like(r), np.ones_like(r),
                                               np.zeros_like(r)]))
    else:
        beyond = -ecliptic_to_equator(_floats(sun_direction))
    # The part of the Sun-to-body direction across the line of sight.
    across = beyond - np.sum(beyond * u, axis=0) * u
    across_norm = np.sqrt(np.sum(across * across, axis=0))
    with np.errstate(invalid="ignore", divide="ignore"):
        across = across / across_norm
    sun_to_body = r * (np.cos(phase) * u + np.sin(phase) * across)
    observer_to_body = delta * u
    sun_to_observer = sun_to_body - observer_to_body
    good = np.all(np.isfinite(sun_to_observer), axis=0) & np.isfinite(jd)
    result = np.full(r.shape, np.nan)
    if not good.any():
        return result
    # Of the day, the formulas read only Neptune's year.
    t = _time(np.where(good, jd, J2000)) if planet == "neptune" else None
    observer = ICRF(np.where(good, sun_to_observer, 1.0), t=t, center=10)
    position = ICRF(np.where(good, observer_to_body, 1.0), t=t, center=399,
                    target=PLANET_TARGETS[planet])
    position.center_barycentric = observer
    with np.errstate(invalid="ignore", divide="ignore"):
        magnitude = np.asarray(planetary_magnitude(position), dtype=np.float64)
    result[good] = np.broadcast_to(magnitude, r.shape)[good]
    return result


def apparent_magnitude(params, sun_dist_au, obs_dist_au, phase_deg, jd=None, ra_hours=None,
                       dec_deg=None, sun_direction=None):
    """The apparent magnitude of each row, NaN where unknown.

    params: {"planet": name} | {"H": h, "G": g} | {"H": h, "K": k} | None.
    Planets also need jd (TT days), ra_hours and dec_deg; sun_direction
    places the Sun for Saturn's and Uranus' sub-solar latitudes (see
    planet_magnitude).
    """
    import numpy as np
    r = _floats(sun_dist_au)
    if params is None:
        return np.full(r.shape, np.nan)
    with np.errstate(invalid="ignore", divide="ignore"):
        if "planet" in params:
            if params["planet"] not in PLANET_TARGETS or jd is None or ra_hours is None \
                    or dec_deg is None:
                return np.full(r.shape, np.nan)
            return planet_magnitude(params["planet"], r, obs_dist_au, phase_deg, jd,
                                    ra_hours, dec_deg, sun_direction)
        if "G" in params:
            return hg_magnitude(params["H"], params["G"], r, obs_dist_au, phase_deg)
        return comet_magnitude(params["H"], params["K"], r, obs_dist_au)


# --- Constellation --------------------------------------------------------

_constellation_at = None
_b1875 = None
_map_edges = None


def _b1875_from_icrs():
    """The turn from ICRS to the mean equator and equinox of B1875: frame
    bias and IAU 2006 precession (ERFA's bp06), no nutation, as the
    boundaries are drawn on the mean equator."""
    import numpy as np
    import erfa
    from skyfield.timelib import julian_date_of_besselian_epoch
    return np.asarray(erfa.bp06(julian_date_of_besselian_epoch(1875.0), 0.0)[2])


def constellation(ra_hours, dec_deg, jd=None):
    """The IAU abbreviation of the constellation of each position, "" where
    a coordinate is not a number. ra_hours and dec_deg are on keptab's
    equator (J2000, see the module's head); jd, the day of the row, is not
    needed: the boundaries move with the equinox, not with the day."""
    import numpy as np
    ra, dec, good = _mean_1875(ra_hours, dec_deg)
    names = np.full(ra.shape, "", dtype="U3")
    if good.any():
        names[good] = _constellation_at(_Mean1875(ra[good], dec[good]))
    return names


def constellation_cells(ra_hours, dec_deg):
    """(ra, dec, cell) of each position: its right ascension (hours) and
    declination (degrees) on the mean equator of B1875, where the
    boundaries are drawn, and the cell of skyfield's map it falls in, -1
    where a coordinate is not a number. The cells are bounded by lines of
    constant ra and dec there, and each lies in one constellation, the one
    constellation() gives."""
    import numpy as np
    ra, dec, good = _mean_1875(ra_hours, dec_deg)
    cell = np.full(ra.shape, -1)
    if good.any():
        i = np.searchsorted(_map_edges[0], ra[good])
        j = np.searchsorted(_map_edges[1], dec[good], side="right")
        cell[good] = i * (len(_map_edges[1]) + 1) + j
    return ra, dec, cell


constellation.cells = constellation_cells  # keptab.events times entries with them


def _mean_1875(ra_hours, dec_deg):
    """(ra, dec, good): the positions on the mean equator of B1875 (NaN
    where a coordinate is not a number) and where they are known."""
    import numpy as np
    global _constellation_at, _b1875, _map_edges
    if _constellation_at is None:
        from skyfield.constellationlib import load_constellation_map
        from skyfield.functions import load_bundled_npy
        _b1875 = _b1875_from_icrs()
        arrays = load_bundled_npy("constellations.npz")
        _map_edges = arrays["sorted_ra"], arrays["sorted_dec"]
        # Set last: a thread that finds it set finds the others too.
        _constellation_at = load_constellation_map()
    ra, dec = _floats(ra_hours), _floats(dec_deg)
    ra, dec = np.broadcast_arrays(ra, dec)
    good = np.isfinite(ra) & np.isfinite(dec)
    ra1875, dec1875 = np.full(ra.shape, np.nan), np.full(ra.shape, np.nan)
    if good.any():
        vectors = unit_vectors(np.radians(ra[good] * 15.0), np.radians(dec[good]))
        mean = _b1875 @ vectors
        ra1875[good] = np.degrees(np.arctan2(mean[1], mean[0])) / 15.0 % 24.0
        dec1875[good] = np.degrees(np.arcsin(np.clip(mean[2], -1.0, 1.0)))
    return ra1875, dec1875, good


class _Angle:
    def __init__(self, hours=None, degrees=None):
        self.hours, self.degrees = hours, degrees


class _Mean1875:
    """A position already on the mean equator of B1875, as the map asks a
    position for its coordinates there (radec(epoch=B1875)); the map's own
    turn to that equator would add the nutation of the day."""

    def __init__(self, ra_hours, dec_deg):
        self._ra, self._dec = ra_hours, dec_deg

    def radec(self, epoch=None):
        return _Angle(hours=self._ra), _Angle(degrees=self._dec), None


# --- East or west of the Sun ----------------------------------------------

def sun_longitude(sun_direction):
    """Ecliptic longitude in degrees, [0, 360), of (3, n) vectors."""
    import numpy as np
    x, y = _floats(sun_direction)[:2]
    return np.degrees(np.arctan2(y, x)) % 360.0


def side(ecl_lon_deg, sun_lon_deg):
    """"east" where the body's ecliptic longitude is ahead of the Sun's by
    less than 180 degrees (the evening sky), "west" where it is behind (the
    morning sky), "" at conjunction or opposition to the last digit or
    where a value is missing."""
    import numpy as np
    ahead = (_floats(ecl_lon_deg) - _floats(sun_lon_deg)) % 360.0
    names = np.full(ahead.shape, "", dtype="U4")
    names[(ahead > 0.0) & (ahead < 180.0)] = "east"
    names[(ahead > 180.0) & (ahead < 360.0)] = "west"
    return names


# --- Sexagesimal text -----------------------------------------------------

def _sexagesimal(units, pattern, per_unit):
    """Texts of whole counts of a smallest unit, as bytes: pattern is the
    text with "9" for each digit and per_unit the unit's weight of each
    digit, from the left ("%s" for none)."""
    import numpy as np
    n = len(units)
    out = np.empty((n, len(pattern)), np.uint8)
    weights = iter(per_unit)
    for column, char in enumerate(pattern):
        if char == "9":
            weight, base = next(weights)
            out[:, column] = units // weight % base + 48
        else:
            out[:, column] = ord(char)
    return out.view("S%d" % len(pattern)).ravel() if n else np.zeros(0, "S1")


def ra_hms(ra_hours):
    """"05h34m31.94s": hours, minutes and seconds to 0.01 s (the table's
    six decimals of an hour are 0.0036 s), as bytes; b"" where not a
    number."""
    import numpy as np
    ra = _floats(ra_hours).ravel()
    good = np.isfinite(ra)
    hundredths = np.zeros(ra.shape, dtype=np.int64)
    hundredths[good] = np.rint((ra[good] % 24.0) * 360000.0)
    hundredths %= 24 * 360000
    # Digits: tens and units of hours, minutes, seconds, and two decimals.
    text = _sexagesimal(hundredths, "99h99m99.99s",
                        ((3600000, 10), (360000, 10), (60000, 6), (6000, 10), (1000, 6),
                         (100, 10), (10, 10), (1, 10)))
    return np.where(good, text, b"")


def dec_dms(dec_deg):
    """"+22d00m52.1s": sign, degrees, arcminutes and arcseconds to 0.1
    arcsec (the table's six decimals of a degree are 0.0036 arcsec), as
    bytes; b"" where not a number."""
    import numpy as np
    dec = _floats(dec_deg).ravel()
    good = np.isfinite(dec) & (np.abs(dec) <= 90.0)
    tenths = np.zeros(dec.shape, dtype=np.int64)
    tenths[good] = np.rint(np.abs(dec[good]) * 36000.0)
    text = _sexagesimal(tenths, "+99d99m99.9s",
                        ((360000, 10), (36000, 10), (6000, 6), (600, 10), (100, 6), (10, 10),
                         (1, 10)))
    if len(text):
        negative = good & (dec < 0.0) & (tenths > 0)
        signs = text.view(np.uint8).reshape(len(text), -1)
        signs[negative, 0] = ord("-")
    return np.where(good, text, b"")


_FIXED_LIMIT = 100000   # values of -99999 to 99999 units of the last decimal
# From this many values on, the texts of all those units are written once
# (for the decimals asked for) and looked up.
_FIXED_TABLE_FROM = 4096
_fixed_tables = {}


def _unit_texts(units, decimals):
    """The texts "%.*f" % (decimals, u / 10**decimals) of whole numbers u
    of units of the last decimal, |u| < _FIXED_LIMIT, written digit by
    digit as a byte matrix."""
    import numpy as np
    magnitude = np.abs(units)
    whole = magnitude // 10 ** decimals
    whole_digits = len(str((_FIXED_LIMIT - 1) // 10 ** decimals))
    # Right-aligned: the whole part's digits, the point and the decimals,
    # the minus before the first digit kept ("-0.00" is no text of a value
    # that rounds to zero, and 0.5 is written 0.50).
    point = 1 + whole_digits
    width = point + 1 + decimals if decimals else point
    out = np.zeros((units.size, width), np.uint8)
    for k in range(whole_digits):
        out[:, 1 + k] = whole // 10 ** (whole_digits - 1 - k) % 10 + 48
    if decimals:
        out[:, point] = ord(".")
        for k in range(decimals):
            out[:, point + 1 + k] = magnitude // 10 ** (decimals - 1 - k) % 10 + 48
    digits = np.ones(units.size, np.int64)
    for k in range(1, whole_digits):
        digits[whole >= 10 ** k] = k + 1
    negative = units < 0
    out[np.flatnonzero(negative), whole_digits - digits[negative]] = ord("-")
    lengths = width - whole_digits - 1 + digits + negative
    texts = np.zeros(units.size, "S%d" % width)
    for length in np.unique(lengths).tolist():
        rows = np.flatnonzero(lengths == length)
        texts[rows] = np.ascontiguousarray(out[rows, width - length:]).view(
            "S%d" % length).ravel()
    return texts


def fixed_text(values, decimals):
    """Values as fixed-point bytes with the given decimals (b"-1.23"), b""
    where not a number. Rounded as numpy.rint rounds value * 10**decimals,
    written as "%.*f" writes that many units of the last decimal."""
    import numpy as np
    values = _floats(values).ravel()
    with np.errstate(invalid="ignore", over="ignore"):
        scaled = np.rint(values * 10.0 ** decimals)
    common = np.abs(scaled) < _FIXED_LIMIT
    units = np.where(common, scaled, 0.0).astype(np.int64)
    if len(units) >= _FIXED_TABLE_FROM or decimals in _fixed_tables:
        table = _fixed_tables.get(decimals)
        if table is None:
            table = _fixed_tables[decimals] = _unit_texts(
                np.arange(-_FIXED_LIMIT + 1, _FIXED_LIMIT), decimals)
        texts = table[units + (_FIXED_LIMIT - 1)]
    else:
        texts = _unit_texts(units, decimals)
    texts[~common] = b""
    rare = np.flatnonzero(~common & np.isfinite(values))
    if len(rare):
        words = [("%.*f" % (decimals, v)).encode("ascii") for v in values[rare].tolist()]
        texts = texts.astype("S%d" % max(texts.itemsize, max(len(w) for w in words)))
        texts[rare] = words
    return texts

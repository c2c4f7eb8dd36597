"""The sources of elements for keptab-elements.

A SOURCE names where the eight elements of one body come from: a planet,
from the planetary theory (keptab.planets) or the table of mean elements
below, a minor planet's line of the fixed-column
one-line orbit export, a comet's line of the fixed-column comet export,
elements given by name, or the key=value element text that ephemeris
services print. source(text) checks the form of a SOURCE and gives a Source
whose load(first_day, day_count, planets) reads it; every failure is a
SourceError of one line.
"""

import math
import os
import re

import keptab.cli
import keptab.dates
import keptab.planets

J2000 = 2451545.0
DAYS_PER_CENTURY = 36525.0
ELEMENT_NAMES = ("a", "e", "incl", "argperi", "node", "m0", "epoch", "mass")

# Mean elements of the planets and their rates per Julian century, J2000
# ecliptic and equinox, valid 1800-2050: a (AU), e, I, L, longitude of
# perihelion, node (degrees); then the Sun/planet mass ratio.
PLANETS = {
    "mercury": ("Mercury",
                (0.38709927, 0.20563593, 7.00497902, 252.25032350, 77.45779628, 48.33076593),
                (0.00000037, 0.00001906, -0.00594749, 149472.67411175, 0.16047689,
                 -0.12534081), 6023600.0),
    "venus": ("Venus",
              (0.72333566, 0.00677672, 3.39467605, 181.97909950, 131.60246718, 76.67984255),
              (0.00000390, -0.00004107, -0.00078890, 58517.81538729, 0.00268329,
               -0.27769418), 408523.71),
    "earth": ("Earth-Moon barycentre",
              (1.00000261, 0.01671123, -0.00001531, 100.46457166, 102.93768193, 0.0),
              (0.00000562, -0.00004392, -0.01294668, 35999.37244981, 0.32327364, 0.0),
              328900.56),
    "mars": ("Mars",
             (1.52371034, 0.09339410, 1.84969142, -4.55343205, -23.94362959, 49.55953891),
             (0.00001847, 0.00007882, -0.00813131, 19140.30268499, 0.44441088, -0.29257343),
             3098708.0),
    "jupiter": ("Jupiter",
                (5.20288700, 0.04838624, 1.30439695, 34.39644051, 14.72847983, 100.47390909),
                (-0.00011607, -0.00013253, -0.00183714, 3034.74612775, 0.21252668,
                 0.20469106), 1047.3486),
    "saturn": ("Saturn",
               (9.53667594, 0.05386179, 2.48599187, 49.95424423, 92.59887831, 113.66242448),
               (-0.00125060, -0.00050991, 0.00193609, 1222.49362201, -0.41897216,
                -0.28867794), 3497.898),
    "uranus": ("Uranus",
               (19.18916464, 0.04725744, 0.77263783, 313.23810451, 170.95427630, 74.01692503),
               (-0.00196176, -0.00004397, -0.00242939, 428.48202785, 0.40805281, 0.04240589),
               22902.98),
    "neptune": ("Neptune",
                (30.06992276, 0.00859048, 1.77004347, -55.12002969, 44.96476227, 131.78422574),
                (0.00026291, 0.00005105, 0.00035372, 218.45945325, -0.32241464, -0.00508664),
                19412.24),
    "pluto": ("Pluto",
              (39.48211675, 0.24882730, 17.14001206, 238.92903833, 224.06891629, 110.30393684),
              (-0.00031596, 0.00005170, 0.00004818, 145.20780515, -0.04062942, -0.01183482),
              135200000.0),
}
PLANET_TABLE_FIRST = keptab.dates.calendar_to_jd(1800, 1, 1)
PLANET_TABLE_END = keptab.dates.calendar_to_jd(2051, 1, 1)


def in_planet_table(jd):
    """Whether the day jd lies in the years the planet table holds for."""
    return PLANET_TABLE_FIRST <= jd < PLANET_TABLE_END


class SourceError(Exception):
    """Elements that cannot be had from a source: one line saying why."""


class Body:
    """The eight elements of one body, with where they came from and the
    parameters of its magnitude that the source gives: {"planet": key},
    {"H": h, "G": g} (minor planet), {"H": h, "K": k} (comet) or None."""

    def __init__(self, name, origin, values, magnitude=None):
        self.name = name
        self.origin = origin
        self.values = values  # dict of the eight ELEMENT_NAMES
        self.magnitude = magnitude

    def row(self):
        return [self.values[name] for name in ELEMENT_NAMES]


def reduce_degrees(angle):
    reduced = angle % 360.0
    return 0.0 if reduced >= 360.0 else reduced  # -1e-17 % 360 rounds to 360


def checked_ellipse(name, values):
    """Refuses elements that keptab's ellipse cannot carry."""
    for key in ELEMENT_NAMES:
        if not math.isfinite(values[key]):
            raise SourceError("%s: %s is %r, not a finite number" % (name, key, values[key]))
    if not 0.0 <= values["e"] < 1.0:
        kind = "an open orbit (parabola or hyperbola)" if values["e"] >= 1.0 else "no orbit"
        raise SourceError("%s: e = %r is %s; keptab's model is the ellipse, 0 <= e < 1"
                          % (name, values["e"], kind))
    if not values["a"] > 0.0:
        raise SourceError("%s: a = %r AU is not positive" % (name, values["a"]))
    try:
        keptab.dates.jd_to_calendar(values["epoch"])
    except keptab.dates.DateError as error:
        raise SourceError("%s: epoch: %s" % (name, error))
    return values


# --- planets -----------------------------------------------------------------

def planet_elements(key, jd):
    """Mean elements of a planet evaluated for the day jd."""
    title, base, rate, mass_ratio = PLANETS[key]
    t = (jd - J2000) / DAYS_PER_CENTURY
    a, e, incl, mean_lon, peri_lon, node = (v + r * t for v, r in zip(base, rate))
    values = {"a": a, "e": e, "incl": incl, "argperi": reduce_degrees(peri_lon - node),
              "node": node, "m0": reduce_degrees(mean_lon - peri_lon), "epoch": jd,
              "mass": 1.0 / mass_ratio}
    origin = "mean elements of the planet table for %s" % keptab.dates.iso_date(jd)
    return Body(title, origin, checked_ellipse(title, values), {"planet": key})


def middle_day(first_day, day_count):
    """The day halfway through a run, where its osculating elements are
    taken: a half day for an even number of days."""
    return first_day + (day_count - 1) / 2.0


def planet_osculating(key, jd):
    """Osculating elements of a planet for the TT day jd, from the planetary
    theory, with GM = k^2 (1 + the planet table's mass)."""
    title, _, _, mass_ratio = PLANETS[key]
    if not keptab.planets.covers(jd):
        raise SourceError("%s: the planetary theory is used for middle days in the years -3000 "
                          "to 4999, not %s; --planets mean extrapolates the mean elements"
                          % (title, keptab.dates.iso_date_or_note(jd)))
    try:
        values = keptab.planets.osculating_elements(key, jd, 1.0 / mass_ratio)
    except keptab.planets.TheoryError as error:
        raise SourceError("%s: %s" % (title, error))
    origin = "osculating elements of %s for %s" % (keptab.planets.THEORY[key],
                                                   keptab.dates.iso_date(jd))
    return Body(title, origin, checked_ellipse(title, values), {"planet": key})


PLANET_MODES = ("osculating", "mean")


def planet_body(key, first_day, day_count, planets="osculating"):
    """A planet's elements for a run: the osculating ellipse of its middle
    day, or (planets="mean") the mean elements of its first day."""
    if planets == "mean":
        return planet_elements(key, first_day)
    return planet_osculating(key, middle_day(first_day, day_count))


# --- fixed-column lines ------------------------------------------------------

def candidate_lines(path, key, block_size=1 << 24):
    """(number, text) of the lines of a file that key may name, found by a
    scan of the bytes before any line's names are built: a minor-planet
    export has over a million lines, and building the names of each takes
    many times as long as the scan. A name is text of its line with the
    runs of white space made one space and the case folded, so a line that
    key names holds each word of the key, case folded. In a block of ASCII
    lines (the exports are ASCII) that is lowering A-Z, and only the lines
    that hold the key's longest word, lowered, come out; a block with
    another byte gives all its lines, for latin-1 folds otherwise (\xdf to
    "ss")."""
    words = normalized(key).split()
    try:
        word = max(words, key=len).encode("ascii") if words else None
    except UnicodeEncodeError:
        word = None  # in no ASCII line
    try:
        with open(path, "rb") as stream:
            number, rest = 0, b""  # the lines before rest, the start of a line
            while True:
                data = stream.read(block_size)
                if not data:
                    yield from _block_candidates(rest, 0, len(rest), number, word)
                    return
                first = data.find(b"\n") + 1
                if not first:
                    rest += data
                    continue
                # The line that runs into this block, then the block's own
                # whole lines, searched where they lie (no copy).
                head = rest + data[:first]
                yield from _block_candidates(head, 0, len(head), number, word)
                last = data.rfind(b"\n") + 1
                yield from _block_candidates(data, first, last, number + 1, word)
                number += 1 + data.count(b"\n", first, last)
                rest = data[last:]
    except OSError as error:
        raise SourceError("cannot read %s: %s" % (path, error.strerror or error))


def _block_candidates(data, begin, end, number, word):
    """The candidate lines of data[begin:end], whole lines whose first is
    line number + 1."""
    if not data.isascii():
        for offset, line in enumerate(data[begin:end].split(b"\n"), start=1):
            if line:
                yield number + offset, line.decode("latin-1").rstrip("\r\n")
        return
    if word is None:
        return
    # A word without letters is found as well in the bytes as they are.
    lowered = data.lower() if word.upper() != word else data
    counted = begin  # number: the lines before data[counted:]
    at = lowered.find(word, begin, end)
    while at >= 0:
        start = data.rfind(b"\n", begin, at) + 1 or begin
        stop = data.find(b"\n", at, end)
        stop = end if stop < 0 else stop
        number += data.count(b"\n", counted, start)
        counted = start
        # The exports are ASCII; rstrip as a line read whole would be.
        yield number + 1, data[start:stop].decode("latin-1").rstrip("\r\n")
        at = lowered.find(word, stop, end)


def column_text(line, first, last):
    return line[first - 1:last]


def column_number(path, number, line, first, last, what):
    text = column_text(line, first, last).strip()
    value = keptab.cli.decimal_number(text)
    if value is None:
        raise SourceError("%s line %d, columns %d-%d (%s): %r is not a number"
                          % (path, number, first, last, what, text))
    return value


def column_integer(path, number, line, first, last, what):
    text = column_text(line, first, last).strip()
    if not re.fullmatch(r"\d+", text):
        raise SourceError("%s line %d, columns %d-%d (%s): %r is not a whole number"
                          % (path, number, first, last, what, text))
    return int(text)


def packed_digit(char):
    """1-9 for "1"-"9", 10-31 for "A"-"V"."""
    if "1" <= char <= "9":
        return ord(char) - ord("0")
    if "A" <= char <= "V":
        return ord(char) - ord("A") + 10
    return None


def packed_date_jd(path, number, line, first):
    """JD at 0h of a packed date: century letter (I=18, J=19, K=20), two
    digits of the year, month and day each as 1-9 or A=10 ... V=31."""
    text = column_text(line, first, first + 4)
    bad = SourceError("%s line %d, columns %d-%d (packed epoch): %r is not a packed date"
                      % (path, number, first, first + 4, text))
    if len(text) != 5 or not ("A" <= text[0] <= "Z") or not text[1:3].isdigit():
        raise bad
    year = (ord(text[0]) - ord("A") + 10) * 100 + int(text[1:3])
    month, day = packed_digit(text[3]), packed_digit(text[4])
    if month is None or day is None:
        raise bad
    try:
        return keptab.dates.calendar_to_jd(year, month, day)
    except keptab.dates.DateError as error:
        raise SourceError("%s line %d, columns %d-%d (packed epoch): %s"
                          % (path, number, first, first + 4, error))


def normalized(text):
    return " ".join(text.split()).casefold()


def matching_lines(path, key, matches):
    """The (number, line) pairs of the file that matches(line) takes for
    key; refuses none or several. matches is true only of a line holding
    each word of the key, its case folded (see candidate_lines)."""
    found = [(number, line) for number, line in candidate_lines(path, key)
             if line.strip() and matches(line)]
    if not found:
        raise SourceError("%s: no line for %r" % (path, key))
    if len(found) > 1:
        raise SourceError("%s: %r matches %d lines (%s); give a designation that picks one"
                          % (path, key, len(found),
                             ", ".join("line %d" % n for n, _ in found[:5])
                             + (", ..." if len(found) > 5 else "")))
    return found[0]


def elements_line(path, key, matches, needed):
    """The number and text of the line that key names, with a reader of its
    numeric columns (first, last, what); refuses a line shorter than the
    needed characters."""
    number, line = matching_lines(path, key, matches)
    if len(line.rstrip()) < needed:
        raise SourceError("%s line %d: %d characters, where the elements need %d"
                          % (path, number, len(line.rstrip()), needed))
    field = lambda first, last, what: column_number(path, number, line, first, last, what)
    return number, line, field


def minor_planet_match(key):
    """Whether a line is the one key names: its packed designation (columns
    1-7) exactly, for "a0001" (360001) is not "A0001" (100001); or its
    readable name or designation (columns 167-194), with or without the
    number in parentheses, in any case."""
    packed, wanted = key.strip(), normalized(key)

    def matches(line):
        if column_text(line, 1, 7).strip() == packed:
            return True
        readable = column_text(line, 167, 194).strip()
        return bool(readable) and wanted in (
            normalized(readable), normalized(re.sub(r"^\(\d+\)\s*", "", readable)))
    return matches


def magnitude_columns(line, absolute, slope, slope_name):
    """The magnitude parameters of a line: H in the columns absolute and
    the slope (G or K) in the columns slope, each (first, last); None when
    either is blank or no number, as lines of faint or new objects are."""
    h = keptab.cli.decimal_number(column_text(line, *absolute))
    k = keptab.cli.decimal_number(column_text(line, *slope))
    return None if h is None or k is None else {"H": h, slope_name: k}


def minor_planet_elements(path, key):
    number, line, field = elements_line(path, key, minor_planet_match(key), 103)
    values = {"m0": field(27, 35, "mean anomaly"),
              "argperi": field(38, 46, "argument of perihelion"),
              "node": field(49, 57, "node"),
              "incl": field(60, 68, "inclination"),
              "e": field(71, 79, "e"),
              "a": field(93, 103, "a"),
              "epoch": packed_date_jd(path, number, line, 21),
              "mass": 0.0}
    readable = column_text(line, 167, 194).strip() or column_text(line, 1, 7).strip()
    origin = "minor-planet line %d of %s, epoch %s TT" % (
        number, os.path.basename(path), keptab.dates.iso_date(values["epoch"], minutes=False))
    return Body(readable, origin, checked_ellipse(readable, values),
                magnitude_columns(line, (9, 13), (15, 19), "G"))


def comet_names(line):
    names = set()
    code = column_text(line, 1, 5).strip()
    packed = column_text(line, 6, 12).strip()
    for name in (code, packed):
        if name:
            names.add(name.casefold())
    full = column_text(line, 103, 158).strip()
    if full:
        names.add(normalized(full))
        # "2P/Encke": "2P" and "Encke"; "C/1995 O1 (Hale-Bopp)": the
        # designation and the name in parentheses.
        bracket = re.fullmatch(r"(.*?)\s*\((.*)\)", full)
        if bracket:
            names.update(normalized(part) for part in bracket.groups() if part.strip())
        periodic = re.fullmatch(r"(\d+[PD](?:-[A-Z]+)?)/(.+)", full)
        if periodic:
            names.update(normalized(part) for part in periodic.groups())
    return names


def perihelion_jd(path, number, line):
    year = column_integer(path, number, line, 15, 18, "perihelion year")
    month = column_integer(path, number, line, 20, 21, "perihelion month")
    day = column_number(path, number, line, 23, 29, "perihelion day")
    whole = math.floor(day)
    try:
        return keptab.dates.calendar_to_jd(year, month, int(whole)) + (day - whole)
    except keptab.dates.DateError as error:
        raise SourceError("%s line %d, columns 15-29 (perihelion time): %s"
                          % (path, number, error))


def comet_elements(path, key):
    wanted = normalized(key)
    number, line, field = elements_line(path, key, lambda line: wanted in comet_names(line), 79)
    q = field(31, 39, "q")
    e = field(42, 49, "e")
    name = column_text(line, 103, 158).strip() or column_text(line, 1, 12).strip()
    tp = perihelion_jd(path, number, line)
    values = perihelion_form(name, q, e, tp, {"argperi": field(52, 59, "argument of perihelion"),
                                              "node": field(62, 69, "node"),
                                              "incl": field(72, 79, "inclination"),
                                              "mass": 0.0})
    origin = "comet line %d of %s, perihelion %s TT" % (number, os.path.basename(path),
                                                      keptab.dates.iso_date(tp))
    return Body(name, origin, checked_ellipse(name, values),
                magnitude_columns(line, (92, 95), (97, 100), "K"))


def perihelion_form(name, q, e, tp, values):
    """Elements from perihelion distance and time: a = q/(1 - e), the epoch
    at perihelion, where the mean anomaly is 0."""
    if not e < 1.0:
        raise SourceError("%s: e = %r is an open orbit (parabola or hyperbola); keptab's "
                          "model is the ellipse, 0 <= e < 1" % (name, e))
    if not q > 0.0:
        raise SourceError("%s: q = %r AU is not positive" % (name, q))
    values = dict(values)
    values.update(a=q / (1.0 - e), e=e, m0=0.0, epoch=tp)
    return values


# --- elements by name and element text ---------------------------------------

def named_values(text):
    """The values of a=...,e=...,incl=...,argperi=...,node=...,m0=...,
    epoch=...[,mass=...] (or q=...,tp=... in place of a, m0 and epoch) by
    name; the days may be dates."""
    given = {}
    for part in text.split(","):
        key, equals, value = part.partition("=")
        key = key.strip().lower()
        if not equals or not key:
            raise SourceError("%r is not name=value" % part.strip())
        if key not in ELEMENT_NAMES + ("q", "tp"):
            raise SourceError("unknown element %r (a, e, incl, argperi, node, m0, epoch, mass, "
                              "q, tp)" % key)
        if key in given:
            raise SourceError("%s given twice" % key)
        if key in ("epoch", "tp"):
            try:
                given[key] = keptab.dates.parse_day(value)
            except keptab.dates.DateError as error:
                raise SourceError("%s=%s: %s" % (key, value.strip(), error))
        else:
            given[key] = keptab.cli.decimal_number(value)
            if given[key] is None:
                raise SourceError("%s=%s: not a number" % (key, value.strip()))
    return given


def elements_from_keys(given, origin, name, label=str):
    """The eight elements from a, m0 and epoch, or from q and tp, beside e,
    incl, argperi, node and an optional mass."""
    osculating = [key for key in ("a", "m0", "epoch") if key in given]
    perihelion = [key for key in ("q", "tp") if key in given]
    if osculating and perihelion:
        raise SourceError("%s: give %s, or %s, not both"
                          % (name, ", ".join(map(label, ("a", "m0", "epoch"))),
                             ", ".join(map(label, ("q", "tp")))))
    needed = ("e", "incl", "argperi", "node") + (("q", "tp") if perihelion else
                                                  ("a", "m0", "epoch"))
    missing = [key for key in needed if key not in given]
    if missing:
        raise SourceError("%s: missing %s" % (name, ", ".join(map(label, missing))))
    values = {"incl": given["incl"], "argperi": given["argperi"], "node": given["node"],
              "mass": given.get("mass", 0.0)}
    if perihelion:
        values = perihelion_form(name, given["q"], given["e"], given["tp"], values)
    else:
        values.update(a=given["a"], e=given["e"], m0=given["m0"], epoch=given["epoch"])
    return Body(name, origin, checked_ellipse(name, values))


# A key of the element text: not preceded by a letter (MA is not A), spaces
# allowed before the "=" (W = ...), the value a number standing alone (a
# calendar TP such as 2022-Dec-07.78 is no value).
_ELEMENT_KEY = re.compile(r"(?<![A-Za-z])(EC|QR|TP|OM|W|IN|A|MA|EPOCH)\s*=\s*(%s)(?=[\s,;!]|$)"
                          % keptab.dates.number_pattern("EeDd"), re.IGNORECASE)
# An element record headed by its epoch: "2460800.500000000 = A.D. 2025-May-05 ..."
_RECORD_EPOCH = re.compile(r"^\s*(\d+\.\d*)\s*=\s*A\.D\.", re.MULTILINE)
_TEXT_KEYS = {"EC": "e", "QR": "q", "TP": "tp", "OM": "node", "W": "argperi", "IN": "incl",
              "A": "a", "MA": "m0", "EPOCH": "epoch"}


def text_elements(path):
    try:
        with open(path, "rb") as stream:
            text = stream.read().decode("latin-1")
    except OSError as error:
        raise SourceError("cannot read %s: %s" % (path, error.strerror or error))
    given = {}
    for match in _ELEMENT_KEY.finditer(text):
        key = _TEXT_KEYS[match.group(1).upper()]
        value = float(match.group(2).replace("D", "E").replace("d", "e"))
        if key in given and given[key] != value:
            line = text.count("\n", 0, match.start()) + 1
            raise SourceError("%s line %d: %s= given a second time with another value (%r, "
                              "before %r)" % (path, line, match.group(1), value, given[key]))
        given[key] = value
    if "epoch" not in given:
        record = _RECORD_EPOCH.search(text)
        if record:
            given["epoch"] = float(record.group(1))
    if not given:
        raise SourceError("%s: no element found (EC= QR= TP= OM= W= IN= A= MA= EPOCH=)" % path)
    # The services print both forms; they say the same, and a, m0 and
    # epoch keep the mean anomaly of the epoch as it was printed.
    keep = ("a", "m0", "epoch") if all(k in given for k in ("a", "m0", "epoch")) else ("q", "tp")
    given = {key: value for key, value in given.items()
             if key in keep or key not in ("a", "m0", "epoch", "q", "tp")}
    name = os.path.basename(path)
    text_key = {value: key + "=" for key, value in _TEXT_KEYS.items()}
    return elements_from_keys(given, "element text %s" % name, name, text_key.get)


# --- sources -----------------------------------------------------------------

class Source:
    """A SOURCE as given: load(first_day, day_count, planets) gives its
    Body; planet is the planet's key, or None."""

    def __init__(self, load, planet=None):
        self._load = load
        self.planet = planet
        self.is_planet = planet is not None

    def load(self, first_day, day_count=1, planets="osculating"):
        if self.planet:
            return planet_body(self.planet, first_day, day_count, planets)
        return self._load(first_day)


def source(text):
    """The Source a SOURCE names, its form checked; its files are read by
    load()."""
    lowered = text.strip().lower()
    if lowered in PLANETS:
        return Source(None, planet=lowered)
    kind, colon, rest = text.partition(":")
    if colon and kind in ("mpcorb", "comet"):
        path, colon, key = rest.rpartition(":")
        if not colon or not path or not key.strip():
            raise SourceError("%r: give %s:FILE:KEY" % (text, kind))
        reader = minor_planet_elements if kind == "mpcorb" else comet_elements
        return Source(lambda jd: reader(path, key))
    if colon and kind == "elements":
        if not rest:
            raise SourceError("%r: give elements:FILE" % text)
        return Source(lambda jd: text_elements(rest))
    if "=" in text:
        given = named_values(text)
        return Source(lambda jd: elements_from_keys(given, "elements given by name",
                                                    "named elements"))
    raise SourceError(
        "%r is no source: a planet (%s), mpcorb:FILE:KEY, comet:FILE:KEY, elements:FILE "
        "or a=...,e=...,incl=...,argperi=...,node=...,m0=...,epoch=..."
        % (text, ", ".join(PLANETS)))

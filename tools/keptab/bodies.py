"""The bodies of an element file: what keptab-elements records about them,
read back, and the run of a table that the file describes.

keptab-elements writes, below the fourth line of datos.dat (where keptab
reads nothing), one block that names each body:

    Bodies, as the tools read them back:
      observed name: Mars
      observed source: mean elements of the planet table for 2026-11-01T00:00
      observed magnitude: planet=mars
      observer name: Earth-Moon barycentre
      observer source: mean elements of the planet table for 2026-11-01T00:00
      observer magnitude: planet=earth

The magnitude is the text of keptab.sky.parse_magnitude: planet=NAME,
H=..,G=.. (minor planet), H=..,K=.. (comet) or none. Everything else of a
body (its elements, the first day, the number of days, the Kepler scan) is
what keptab's own reader finds in the file: the helper keptab-read-elements,
built from keptab's sources, reads it; the block is looked for only in the
text after the last byte that reader took.

A table's run is the file's when its first day, as the table prints it
(two decimals), and its number of lines are the file's, and its first
row's distances from the Sun and from the observer are those of the
file's bodies.
"""

import math
import os
import stat

import keptab.days
import keptab.sky

ELEMENT_NAMES = ("a", "e", "incl", "argperi", "node", "m0", "epoch", "mass")
ROLES = ("observed", "observer")
BLOCK_TITLE = "Bodies, as the tools read them back:"


class BodiesError(Exception):
    """The bodies cannot be had from an element file; one line saying why."""


class Body:
    """One body: name and source (text, None when the file does not say),
    magnitude (a keptab.sky parameter dict or None) and the eight elements
    as keptab reads them (degrees, days)."""

    def __init__(self, role, name=None, source=None, magnitude=None, elements=None):
        self.role = role
        self.name = name
        self.source = source
        self.magnitude = magnitude
        self.elements = elements or {}


class Bodies:
    """Both bodies of an element file, its days and keptab's Kepler scan.

    observed, observer: Body.
    first_day, day_count: as keptab reads them.
    kepler: the helper's scan of the run's days (see shortfall_days).
    named: whether the file carries the block of names.
    """

    def __init__(self, path, found, names):
        self.path = path
        self.first_day = float(found["start_day"])
        self.day_count = int(found["day_count"])
        self.kepler = found.get("kepler", {})
        self.named = bool(names)
        for role in ROLES:
            given = names.get(role, {})
            elements = {key: float(found[role][key]) for key in ELEMENT_NAMES}
            setattr(self, role, Body(role, given.get("name"), given.get("source"),
                                     given.get("magnitude"), elements))

    def title(self):
        """"Mars seen from the Earth-Moon barycentre", or None without names."""
        if not (self.observed.name and self.observer.name):
            return None
        return "%s seen from %s" % (self.observed.name, with_article(self.observer.name))

    def last_day(self):
        return keptab.days.run_day(self.first_day, self.day_count - 1)


def with_article(name):
    """The observer as a sentence names it: "the Earth-Moon barycentre"."""
    if name.lower().startswith(("earth-moon", "earth moon")):
        return "the " + name
    return name


# --- The annotation block ------------------------------------------------

def clean(text):
    """Text for a comment: printable ASCII on one line."""
    return "".join(c if " " <= c <= "~" else "?" for c in str(text))


def annotation_lines(observed, observer):
    """The block of names for two (name, source, magnitude params) triples."""
    lines = [BLOCK_TITLE]
    for role, (name, source, magnitude) in zip(ROLES, (observed, observer)):
        lines.append("  %s name: %s" % (role, clean(name)))
        lines.append("  %s source: %s" % (role, clean(source)))
        lines.append("  %s magnitude: %s" % (role, keptab.sky.magnitude_text(magnitude)))
    return lines


def parse_annotations(text):
    """{role: {"name", "source", "magnitude"}} from the text after the part
    keptab reads; {} when it holds no block. A magnitude that does not read
    is taken as none. The lines are those that end in a line feed (and
    perhaps a carriage return): not the other breaks str.splitlines
    knows, which a name may hold (vertical tab, form feed, NEL, ...)."""
    lines = text.split("\n")
    try:
        start = [line.rstrip("\r") for line in lines].index(BLOCK_TITLE)
    except ValueError:
        return {}
    names = {}
    for line in lines[start + 1:]:
        line = line.rstrip("\r")
        parts = line.strip().split(" ", 1)
        if not line.startswith("  ") or len(parts) < 2 or parts[0] not in ROLES:
            break
        key, colon, value = parts[1].partition(": ")
        if not colon or key not in ("name", "source", "magnitude"):
            break
        value = value.strip()
        if key == "magnitude":
            try:
                value = None if value == "none" else keptab.sky.parse_magnitude(value)
            except keptab.sky.MagnitudeError:
                value = None
        names.setdefault(parts[0], {})[key] = value
    return names


# --- keptab's reader ------------------------------------------------------

def read_text_with_keptabs_reader(text):
    """The helper's findings on an element file's text (bytes or str)."""
    import keptab.helper
    data = text.encode("latin-1") if isinstance(text, str) else text
    try:
        helper = keptab.helper.find_reader()
        # A signal that asks the tool to end, while the helper runs, kills
        # it and removes the scratch directory before the tool ends.
        with keptab.helper.Scratch("keptab-bodies-") as scratch:
            with open(os.path.join(scratch.directory, "datos.dat"), "wb") as stream:
                stream.write(data)
            return keptab.helper.answer(scratch.run(helper, "the helper"), helper)
    except keptab.helper.HelperError as error:
        raise BodiesError(str(error))
    except keptab.helper.Stopped as stopped:
        keptab.helper.end_as_signal(stopped)
    except OSError as error:
        raise BodiesError("cannot give the text to keptab's reader in a scratch directory: %s"
                          % (error.strerror or error))


def read_bodies(elements_path):
    """The Bodies of an element file. Raises BodiesError when the file
    cannot be read or keptab would refuse it."""
    try:
        mode = os.stat(elements_path).st_mode
        if not stat.S_ISREG(mode):
            raise BodiesError("%s is not a regular file" % elements_path)
        with open(elements_path, "rb") as stream:
            data = stream.read()
    except OSError as error:
        raise BodiesError("cannot read %s: %s" % (elements_path, error.strerror or error))
    found = read_text_with_keptabs_reader(data)
    if found["status"] != "read":
        raise BodiesError("keptab would refuse %s (keptab-check %s says why)"
                          % (elements_path, elements_path))
    rest = data[int(found["bytes_taken"]):].decode("latin-1")
    return Bodies(elements_path, found, parse_annotations(rest))


# --- A table's run --------------------------------------------------------

def printed_day(day):
    """A day as the table prints it (F12.2) and reads it back."""
    return float("%.2f" % day)


def default_elements_path(table_path):
    """datos.dat beside the table."""
    return os.path.join(os.path.dirname(table_path), "datos.dat")


def holds_names(path):
    """Whether the file holds the block of names at all: a quick look
    before keptab's reader is run; an unreadable file or one that is not
    regular is left to that reader to say why."""
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            return True
        with open(path, "rb") as stream:
            return BLOCK_TITLE.encode("ascii") in stream.read(1 << 20)
    except OSError:
        return True


def described_run(table_path, elements_path, reader, shown=None):
    """Which run of the table the element file describes: (Bodies, run
    number, None), else (None, None, one line saying why no run is named,
    or None where there is nothing to say).

    elements_path: the file asked for, or None for datos.dat beside the
    table. reader: the keptab.table.TableReader of the tool's own pass
    through the table, which knows its runs. shown: the run the tool
    shows, or None for every run.

    The file describes the table's last run when the run's first day, as
    keptab steps it and the table prints it, and its number of lines are
    the file's, and its first row's distances from the Sun and from the
    observer are those of the file's bodies. A file that names no body
    (written by hand) names nothing, and says so only when it was asked
    for; so does datos.dat, absent beside the table. keptab's reader runs
    once."""
    asked = elements_path is not None
    if not asked:
        elements_path = default_elements_path(table_path)
        if not os.path.lexists(elements_path):
            return None, None, None
    unnamed = ("bodies not named: %s does not name them (keptab-elements writes the names)"
               % elements_path if asked else None)
    if not reader.line_count:
        return None, None, None
    if not holds_names(elements_path):
        return None, None, unnamed
    try:
        bodies = read_bodies(elements_path)
    except BodiesError as error:
        return None, None, "bodies not named: %s" % error
    if not bodies.named:
        return None, None, unnamed
    import keptab.twobody
    for role in ROLES:
        fault = keptab.twobody.placing_fault(getattr(bodies, role).elements)
        if fault:
            return None, None, ("bodies not named: %s places the %s on no ellipse (%s)"
                                % (elements_path, "observed body" if role == "observed"
                                   else "observer", fault))
    run = reader.run_of_file(len(reader.run_starts))
    first = keptab.days.run_day(bodies.first_day, 0)
    if not (math.isfinite(first) and math.isfinite(run.day) and printed_day(first) == run.day
            and bodies.day_count == run.line_count):
        return None, None, ("bodies not named: %s describes %d days from %.2f; the table's "
                            "last run has %d from %s" % (
                                elements_path, bodies.day_count, first, run.line_count,
                                "a line without a day" if not math.isfinite(run.day)
                                else "%.2f" % run.day))
    other = other_bodies(bodies, run)
    if other:
        return None, None, "bodies not named: %s has the run's days but %s" % (
            elements_path, other)
    if shown is not None and shown != run.number:
        return None, None, ("bodies not named: %s describes the last run, not run %d"
                            % (elements_path, shown))
    return bodies, run.number, None


# Distances of a row and of the file's bodies that differ by more than
# this (AU, and a share of the distance) come from other elements: the
# printed six decimals and the two solutions of Kepler's equation on days
# where keptab's converges stay far below it.
DISTANCE_TOLERANCE_AU = 1e-5
DISTANCE_TOLERANCE_SHARE = 1e-4
# Beyond this mean anomaly at the epoch (degrees, some 280,000 turns)
# keptab's reduction of the mean anomaly to one turn, by steps of 2 pi in
# binary64, drifts from the angle itself: its rows part from the ellipse,
# by 6e-5 AU at 1e9 degrees and 7e-3 AU at 1e10 for Mars.
MEAN_ANOMALY_LIMIT_DEG = 1e8


def other_bodies(bodies, run):
    """Where the first row of a run (a keptab.table.RunStart) cannot be the
    file's bodies on its day: a few words saying which distance differs,
    or None. Not compared on a day where keptab's 100 steps fall more than
    1 arcsec short for either body, or where a distance is not a number."""
    import numpy as np
    day, sun_dist, obs_dist = run.day, run.sun_dist, run.obs_dist
    if not all(math.isfinite(v) for v in (day, sun_dist, obs_dist)):
        return None
    for role in ROLES:
        scan = bodies.kepler.get(role) or {}
        if scan.get("scanned") and scan.get("days_above") and \
                float(scan["first_day_above"]) <= day <= float(scan["last_day_above"]):
            return None
        if abs(getattr(bodies, role).elements["m0"]) > MEAN_ANOMALY_LIMIT_DEG:
            # keptab's rows part from the ellipse there (keptab-check says
            # so): the distances cannot tell other bodies.
            return None
    observed = heliocentric_positions(bodies.observed.elements, [day])[:, 0]
    observer = heliocentric_positions(bodies.observer.elements, [day])[:, 0]
    for what, theirs, ours in (("the Sun", sun_dist, np.linalg.norm(observed)),
                               ("the observer", obs_dist, np.linalg.norm(observed - observer))):
        if abs(theirs - ours) > DISTANCE_TOLERANCE_AU + DISTANCE_TOLERANCE_SHARE * ours:
            import keptab.dates
            return ("other bodies: on day %.2f (%s) its observed body is %.6f AU from %s, "
                    "the table's row %.6f AU; has keptab run on the file since it was written?"
                    % (day, keptab.dates.iso_date(day), ours, what, theirs))
    return None


# --- Shortfall of keptab's Kepler solution -------------------------------

def shortfall_days(bodies):
    """Where keptab's fixed 100-step solution of Kepler's equation leaves a
    row more than the helper's threshold (1 arcsec) off, seen from the
    observer: a list of (first_day, last_day) spans of the run, both days
    included, in day order. [] when no day passes."""
    seen = bodies.kepler.get("seen_from_observer") or {}
    return [(float(a), float(b)) for a, b in seen.get("spans", [])]


# --- The observer's place -------------------------------------------------

def heliocentric_positions(elements, days):
    """(3, n) heliocentric ecliptic positions (AU) of a body on its
    ellipse, Kepler's equation solved to convergence (keptab.twobody)."""
    import keptab.twobody
    return keptab.twobody.positions(elements, days).T


def sun_direction(bodies, days):
    """(3, n) ecliptic unit vectors from the observer to the Sun: for the
    side of the Sun a row is on and for a planet's sub-solar latitude.
    keptab's rows place the observer on the converged ellipse where its e
    is below the helper's converged_below_e; above it, the helper's scan
    tells the days where they part (shortfall_days)."""
    import numpy as np
    place = heliocentric_positions(bodies.observer.elements, days)
    return -place / np.sqrt(np.sum(place * place, axis=0))

"""keptab-check: explains a datos.dat before keptab runs on it.

The file is read by keptab's own reader (the helper keptab-read-elements,
built from the program's sources), never by a second implementation of its
syntax. For a file keptab would refuse, keptab itself is run on it in an
empty scratch directory, where its refusal touches nothing, and its report
is shown as it stands.

Exit status: 0 sound, 1 with warnings, 2 when keptab would refuse the file,
3 when the check itself cannot be made (a wrong option, a helper missing).
"""

import argparse
import errno
import math
import os
import re
import signal
import stat
import sys


import keptab.bodies
import keptab.cli
import keptab.dates
import keptab.days
from keptab.dates import iso_date_or_note

PROG = "keptab-check"
SOUND, WARNINGS, REFUSED, TROUBLE = 0, 1, 2, 3

ELEMENTS = (
    ("a", "AU", "semi-major axis"),
    ("e", "", "eccentricity"),
    ("incl", "degrees", "inclination to the ecliptic"),
    ("argperi", "degrees", "argument of perihelion"),
    ("node", "degrees", "longitude of the ascending node"),
    ("m0", "degrees", "mean anomaly at the epoch"),
    ("epoch", "days", "the day the elements hold for"),
    ("mass", "solar masses", "mass of the body"),
)
ANGLES = ("incl", "argperi", "node", "m0")
BODIES = (("observed", "the observed body"), ("observer", "the observer"))
# The four read statements: what each fills.
GROUPS = (
    ("group 1 (the observed body)", ELEMENTS),
    ("group 2 (the observer)", ELEMENTS),
    ("group 3 (the first day)", (("start_day", "days", "the first day tabulated"),)),
    ("group 4 (the number of days)", (("day_count", "", "the number of days, an integer"),)),
)

# A first day below this, while an epoch is above ERA_EPOCH, is no Julian
# Date of the elements' era.
FIRST_DAY_FLOOR = 100000.0
ERA_EPOCH = 1.0e6
LARGEST_MASS = 0.01       # solar masses; Jupiter is 0.00095
ARCSEC_PER_ARCMIN = 60.0
EARTH_MOON_MASS = 3.040433e-06
JUPITER_MASS = 1.0 / 1047.3486

# What the helper's context words mean, for a file keptab refuses.
SYNTAX = {
    "invalid number": "text that is not a number stands where a value must begin",
    "bad repetition count": "a repeat count (r* before a value) is empty, zero or negative",
    "invalid integer": "the number of days must be a whole number, without a point "
                       "or an exponent",
}


class CheckError(Exception):
    """The check cannot be made; one line for the user."""


class Parser(argparse.ArgumentParser):
    """Wrong options end with status 3: 2 means that keptab would refuse."""

    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(TROUBLE, "%s: error: %s\n" % (self.prog, message))


def parse_arguments(argv):
    parser = Parser(
        prog=PROG,
        description="Explain an element file before keptab runs on it: each value "
                    "named with its unit, the days as calendar dates, what NOVU.DAT "
                    "holds and what the run adds, warnings for what runs but is "
                    "hardly meant, and for a file keptab would refuse, where and "
                    "why, with keptab's own report. The file is read by keptab's "
                    "own reader.",
        epilog="Exit status: 0 sound, 1 with warnings, 2 when keptab would refuse "
               "the file, 3 when the check cannot be made. The helper "
               "keptab-read-elements and keptab are found beside the installed "
               "tool, through KEPTAB_READ_ELEMENTS and KEPTAB, or on PATH.")
    parser.add_argument("file", nargs="?", default="datos.dat", metavar="FILE",
                        help="the element file to check (default: datos.dat)")
    parser.add_argument("--table", metavar="TABLE",
                        help="the table the run appends to (default: NOVU.DAT beside FILE)")
    return parser.parse_args(argv)


# --- Running the helper and keptab -----------------------------------------

def read_with_keptabs_reader(path, helper, keptab_program):
    """The helper's findings on path, and keptab's own report when the
    file is refused (None when keptab cannot be found)."""
    import keptab.helper
    with keptab.helper.Scratch("keptab-check-") as scratch:
        # keptab reads datos.dat in its current directory; a link makes
        # every path read, and opened, exactly as keptab would open it. It
        # points at the file itself: /dev/stdin, say, names in the helper
        # the helper's own standard input.
        os.symlink(os.path.realpath(path), os.path.join(scratch.directory, "datos.dat"))
        found = keptab.helper.answer(scratch.run(helper, "the helper"), helper)
        if found["status"] != "refused" or keptab_program is None:
            return found, None
        ran = scratch.run(keptab_program, "keptab")
        if ran.returncode == 0:
            raise CheckError("keptab %s read the file that its reader refused: the helper "
                             "and keptab are not of one build" % keptab_program)
        return found, (ran.stderr.decode("utf-8", "replace"), ran.returncode)


# --- Showing values and days ---------------------------------------------

def plural(count, word):
    return "%d %s%s" % (count, word, "" if count == 1 else "s")


def angle_text(arcmin):
    """An angle in the largest unit that keeps it 1 or more once rounded."""
    if round(arcmin, 1) >= 60.0:
        return "%.1f degrees" % (arcmin / 60.0)
    if round(arcmin * ARCSEC_PER_ARCMIN, 2) >= 60.0:
        return "%.1f arcmin" % arcmin
    return "%.2f arcsec" % (arcmin * ARCSEC_PER_ARCMIN)


def show_values(found, out):
    out.append("%s, as keptab reads it:" % found["path"])
    for key, title in BODIES:
        body = found[key]
        out.append("  %s (group %d)" % (title, 1 if key == "observed" else 2))
        for name, unit, meaning in ELEMENTS:
            value = body[name]
            extra = "  %s" % iso_date_or_note(value) if name == "epoch" else ""
            out.append("    %-8s %-22s %-13s %s%s" % (name, repr(value), unit, meaning, extra))
    first = found["start_day"]
    count = found["day_count"]
    out.append("  first day (group 3)       %-22s days  %s"
               % (repr(first), iso_date_or_note(first)))
    if count >= 1:
        last = keptab.days.run_day(first, count - 1)  # as keptab steps the days
        out.append("  number of days (group 4)  %-22d last day %r  %s"
                   % (count, last, iso_date_or_note(last)))
    else:
        out.append("  number of days (group 4)  %-22d no day to tabulate" % count)


# --- The table -----------------------------------------------------------

def describe_table(table_path, found, out, warnings):
    import keptab.table
    count = found["day_count"]
    first = found["start_day"]
    name = table_path
    if os.path.isdir(table_path):
        warnings.append("%s is a directory: keptab will stop at its open with "
                        "\"open: Is a directory\"" % name)
        return
    if not os.path.lexists(table_path):
        out.append("%s does not exist yet: the run will create it%s."
                   % (name, "" if count >= 1 else ", and leave it empty"))
        held = 0
        last_held = None
    else:
        refuse_special(table_path)
        try:
            table = keptab.table.summary(table_path)
        except keptab.table.TableError as error:
            readable, writable = (os.access(table_path, how) for how in (os.R_OK, os.W_OK))
            if not (readable or writable):
                # keptab opens the table for reading and writing, else for
                # either alone; with neither allowed its open fails.
                warnings.append("%s may be neither read nor written: keptab will stop at its "
                                "open with \"open: Permission denied\"" % name)
            elif not readable:
                warnings.append("%s cannot be read here (%s); keptab appends to it all the "
                                "same" % (name, error))
            else:
                warnings.append("%s is not a table as keptab writes it (%s); keptab appends "
                                "to it all the same" % (name, error))
            return
        held = table.line_count
        last_held = table.last_day
        runs = len(table.run_starts)
        if held == 0:
            out.append("%s exists and is empty." % name)
        elif table.first_day is None:
            out.append("%s holds %s, none with a readable day." % (name, plural(held, "line")))
        else:
            out.append("%s %s %s, days %s (%s) to %s (%s)%s%s."
                       % (name, "already holds" if count >= 1 else "holds",
                          plural(held, "line"), "%.2f" % table.first_day,
                          iso_date_or_note(table.first_day), "%.2f" % last_held,
                          iso_date_or_note(last_held), ", in %d runs" % runs if runs > 1 else "",
                          ": the run will append to them" if count >= 1 else ""))
        if os.geteuid() == 0 and not os.stat(table_path).st_mode & 0o666:
            out.append("Note: %s has mode 000: keptab run as root, as this check is, opens it "
                       "all the same; run by any other user it stops at its open with "
                       "\"open: Permission denied\"." % name)
        if count >= 1 and not os.access(table_path, os.W_OK):
            warnings.append("%s may only be read: keptab will stop at the first line with "
                            "\"write start: can't write file\"" % name)
    if count >= 1:
        # The days as keptab steps them, from (first - 1) + 1.
        first, last = keptab.days.run_day(first, 0), keptab.days.run_day(first, count - 1)
        out.append("The run will add %s, days %s to %s; %s will then hold %s."
                   % (plural(count, "line"), "%.2f" % first, "%.2f" % last, name,
                      plural(held + count, "line")))
        if last_held is not None and first <= last_held:
            out.append("Note: the new days do not follow the table's last day, so %s will "
                       "hold more than one run; remove or rename it to start afresh." % name)
    else:
        out.append("The run will add no line.")


# --- Warnings on values that read but are hardly meant --------------------

def decimal_commas(data):
    """(line number, token) of the first number written with a decimal
    comma in the text that keptab read, or None."""
    for number, line in enumerate(data.split(b"\n"), start=1):
        for token in line.split():
            if re.fullmatch(rb"[+-]?\d+,\d+", token):
                return number, token.decode("ascii")
    return None


def calendar_date_in(data, first):
    """The calendar date written as the first day, with its JD, or None:
    the first text of the read part that looks like a date and that
    keptab reads as the first day (2025-10-02 as 2025e-10). Dates in the
    comments are passed over."""
    for match in re.finditer(
            rb"(?<![\d.])(([+-]?\d{3,4})-(\d{1,2})-\d{1,2}(?:T\d{1,2}:\d{2})?)(?![\d.])", data):
        text, year, month = (group.decode("ascii") for group in match.groups())
        if float("%se-%s" % (year, month)) != first:
            continue
        try:
            return text, keptab.dates.parse_day(text)
        except keptab.dates.DateError:
            return None
    return None


def value_warnings(found, data, warnings):
    # First, since it explains the warnings that follow from it.
    comma = decimal_commas(data)
    if comma:
        warnings.append("line %d holds %s, a decimal comma? keptab takes a comma as a "
                        "separator, so 1,5 is the two values 1 and 5: write 1.5" % comma)
    bodies = {key: found[key] for key, _ in BODIES}
    for key, title in BODIES:
        b = bodies[key]
        for name, _, _ in ELEMENTS:
            if not math.isfinite(b[name]):
                warnings.append("%s of %s is %r: every row will be nan or asterisks"
                                % (name, title, b[name]))
        e, a = b["e"], b["a"]
        if e >= 1.0:
            warnings.append("e of %s is %r, e >= 1: keptab's model is the ellipse, "
                            "0 <= e < 1; for a parabola or hyperbola it still prints rows, "
                            "which look like positions and mean nothing (a distance from "
                            "the Sun can come out negative)" % (title, e))
        elif e < 0.0:
            warnings.append("e of %s is %r, below 0: an eccentricity is 0 or more"
                            % (title, e))
        if a <= 0.0:
            warnings.append("a of %s is %r: a semi-major axis is positive; the rows will "
                            "be nan" % (title, a))
        unplaced = placing_warning(found, b, title)
        if unplaced:
            warnings.append(unplaced)
        angles = [b[name] for name in ANGLES]
        if all(abs(v) <= 2.0 * math.pi for v in angles) and any(v != 0.0 for v in angles):
            largest = max(angles, key=abs)
            warnings.append("all four angles of %s (incl, argperi, node, m0) lie within "
                            "+-2 pi: radians? keptab takes degrees (%r rad would be %.4f "
                            "degrees)" % (title, largest, math.degrees(largest)))
        m0 = b["m0"]
        if math.isfinite(m0) and abs(m0) > keptab.bodies.MEAN_ANOMALY_LIMIT_DEG:
            text = ("m0 of %s is %r degrees, more than %g: keptab brings the mean anomaly "
                    "back to one turn by steps of 360 degrees in binary64, which so far out "
                    "drift from the angle, so its rows do not follow the ellipse of the "
                    "elements" % (title, m0, keptab.bodies.MEAN_ANOMALY_LIMIT_DEG))
            from keptab.twobody import GAUSS_K
            motion = math.degrees(math.sqrt(1.0 + b["mass"]) * GAUSS_K / a ** 1.5) \
                if a > 0.0 else float("nan")
            if math.ulp(m0) > motion:
                text += ("; a day's motion, %.4g degrees, is lost in the rounding of so "
                         "large a number: the body stands still in every row" % motion)
            warnings.append(text + "; give m0 within 0 to 360 degrees")
        if b["mass"] > LARGEST_MASS:
            warnings.append("mass of %s is %r solar masses, more than %g: Earth masses? "
                            "keptab takes solar masses (the Earth-Moon barycentre is %.6g, "
                            "Jupiter %.6g)" % (title, b["mass"], LARGEST_MASS,
                                               EARTH_MOON_MASS, JUPITER_MASS))
    if all(bodies["observed"][n] == bodies["observer"][n] for n, _, _ in ELEMENTS):
        warnings.append("the two bodies are identical: the observed body stands where the "
                        "observer is, obs_dist is 0 and every angle in the table is nan")

    first = found["start_day"]
    if not math.isfinite(first):
        warnings.append("the first day is %r: every row will be nan or asterisks" % first)
    epochs = [bodies[key]["epoch"] for key, _ in BODIES]
    if abs(first) < FIRST_DAY_FLOOR and any(ep > ERA_EPOCH for ep in epochs):
        text = ("the first day is %r (%s), while the epochs are near %r: that is no day of "
                "the elements' era. A calendar date is no day for keptab: 2025-10-02 reads "
                "as 2025e-10, the -10 taken as an exponent; give the Julian Date"
                % (first, iso_date_or_note(first), max(epochs)))
        date = calendar_date_in(data, first)
        if date:
            text += " (%s is JD %r)" % date
        warnings.append(text)
    count = found["day_count"]
    if count < 1:
        warnings.append("the number of days is %d: no day to tabulate, the run adds no "
                        "line%s" % (count, " (a whole number beyond the 32-bit range reads as "
                                    "-2147483648)" if count == -2 ** 31 else ""))


def placing_warning(found, body, title):
    """The line for a body that keptab cannot place on its ellipse though
    its values pass the warnings above: an a so small or so large that the
    mean motion or the distances are no finite number over the run, or
    1 + mass not positive (keptab.twobody.placing_fault). None otherwise."""
    import keptab.twobody
    if not (all(math.isfinite(body[name]) for name, _, _ in ELEMENTS)
            and body["a"] > 0.0 and body["e"] < 1.0):
        return None
    first, count = found["start_day"], found["day_count"]
    days = (first, keptab.days.run_day(first, count - 1)) \
        if math.isfinite(first) and count >= 1 else ()
    fault = keptab.twobody.placing_fault(body, days)
    if not fault:
        return None
    name, _, rest = fault.partition(" is ")
    # 1 + mass of 0 stops the body: keptab prints it standing still.
    rows = ("the body will stand still in every row" if 1.0 + body["mass"] == 0.0
            else "every row will be nan or asterisks")
    return "%s of %s is %s; %s" % (name, title, rest, rows)


def kepler_lines(found, out, warnings):
    kepler = found["kepler"]
    threshold_arcmin = kepler["threshold_arcsec"] / ARCSEC_PER_ARCMIN
    converged = []
    for key, title in BODIES:
        scan = kepler[key]
        e = found[key]["e"]
        if not scan["scanned"]:
            if scan["reason"] == "converged":
                converged.append(title)
            elif scan["reason"] == "too many days":
                out.append("Kepler's equation: not checked for %s over more than %d days."
                           % (title, found["most_days_scanned"]))
            continue
        largest = scan["largest_arcmin"]
        line = ("Kepler's equation: for %s (e %r) keptab's 100 fixed steps place it up to %s "
                "from the converged solution, seen from the Sun, on day %.2f (%s)"
                % (title, e, angle_text(largest), scan["day"], iso_date_or_note(scan["day"])))
        if largest > threshold_arcmin:
            line += ("; more than 1 arcsec on %s of %d, from day %.2f (%s) to day %.2f (%s). "
                     "The rows of those days are not positions on the ellipse."
                     % (plural(scan["days_above"], "day"), scan["days"],
                        scan["first_day_above"], iso_date_or_note(scan["first_day_above"]),
                        scan["last_day_above"], iso_date_or_note(scan["last_day_above"])))
            warnings.append(line)
        else:
            out.append(line + ".")
    if converged:
        out.append("Kepler's equation: keptab's 100 fixed steps have converged for %s "
                   "(e below %g)." % (" and ".join(converged), found["converged_below_e"]))
    seen_from_observer(found, out, warnings)


def seen_from_observer(found, out, warnings):
    """The rows themselves: the angle at the observer between the observed
    body as keptab places both bodies and as the converged solutions place
    them. A body close to the observer magnifies a shortfall that the Sun
    barely sees, so this decides the verdict as much as the lines above."""
    seen = found["kepler"].get("seen_from_observer", {})
    if not seen.get("scanned"):
        return
    largest = float(seen["largest_arcsec"])
    day = float(seen["day"])
    line = ("Kepler's equation, seen from the observer: keptab's rows stand up to %s from "
            "where the converged solutions place the observed body, on day %.2f (%s)"
            % (angle_text(largest / ARCSEC_PER_ARCMIN), day, iso_date_or_note(day)))
    if seen["days_above"]:
        first, last = float(seen["first_day_above"]), float(seen["last_day_above"])
        warnings.append(line + ("; more than 1 arcsec on %s of %d, from day %.2f (%s) to day "
                                "%.2f (%s): keptab's fixed-step solution cannot follow this "
                                "orbit on those days, which need a converged solver."
                                % (plural(seen["days_above"], "day"), seen["days"], first,
                                   iso_date_or_note(first), last, iso_date_or_note(last))))
    else:
        out.append(line + ".")


# --- A refused file --------------------------------------------------------

def position(data, offset):
    """(line, column), from 1, of a byte offset; columns count bytes."""
    line = data.count(b"\n", 0, offset) + 1
    column = offset - (data.rfind(b"\n", 0, offset) + 1) + 1
    return line, column


def character_at(data, offset):
    if offset >= len(data):
        return "the end of the file"
    byte = data[offset:offset + 1]
    if byte == b"\x1a":
        return "a byte 26 (Control-Z), which ends the data"
    if byte == b"\n" or data[offset:offset + 2] == b"\r\n":
        return "the line end"
    if byte == b"\r":
        return "a carriage return (CR) that no line feed follows"
    if byte in (b" ", b"\t"):
        return "a blank" if byte == b" " else "a tab"
    return repr(byte.decode("latin-1"))


def token_at(data, offset):
    match = re.match(rb"[^ \t\r\n\x1a]{1,40}", data[offset:])
    return match.group(0).decode("utf-8", "replace") if match else ""


def value_name(statement, item):
    """The group a statement reads, and which of its values an item is
    ("value 3 of 8 (incl, ...)"), or None for a group of one value."""
    group, items = GROUPS[statement - 1]
    if len(items) == 1:
        return group, None
    name, _, meaning = items[min(item, len(items) - 1)]
    return group, "value %d of %d (%s, %s)" % (item + 1, len(items), name, meaning)


def explain_refusal(path, found, data, out):
    # The helper names a system's error number apart from the codes of
    # keptab's message table (-1, end of file, among them).
    error_number, code = found.get("error_number"), found.get("code")
    context = found["context"]
    if not found["opened"]:
        text = os.strerror(error_number) if error_number is not None else "error %d" % code
        cause = {errno.ENOENT: "there is no file %s" % path,
                 errno.EISDIR: "%s is a directory" % path,
                 errno.EACCES: "%s may not be read" % path}
        out.append("keptab would refuse %s: %s (%s)."
                   % (path, cause.get(error_number, "it cannot be opened"), text))
        return
    statement, item = found["statement"], found["item"]
    group, value = value_name(statement, item)
    at = found["char_offset"]
    line, column = position(data, at)
    if context == "read start":
        out.append("keptab would refuse %s: the file ends on the line of group %d, with no "
                   "line end after it, so %s finds nothing to read (line %d, column %d)."
                   % (path, statement - 1, group, line, column))
    elif context == "list in" and error_number is None:
        missing = "all its values: %s is missing" % value if value else "its value"
        out.append("keptab would refuse %s: the file ends before %s has %s "
                   "(line %d, column %d, %s)."
                   % (path, group, missing, line, column, character_at(data, at)))
        out.append("Each group starts on a new line and reads across line ends until it has "
                   "all its values; whatever follows its last value on that line is ignored. "
                   "A group short of values on its line takes them from the lines that follow, "
                   "and values written on an earlier group's line are lost.")
    elif context == "list in":
        out.append("keptab would refuse %s: the system failed to read it at line %d (%s)."
                   % (path, line, os.strerror(error_number)))
    else:
        start = found["field_offset"] if found["field_offset"] >= 0 else at
        token = token_at(data, start)
        cause = SYNTAX.get(context, context)
        if context == "exponent field":
            cause = ("the exponent of a number is worth more than 99999999"
                     if data[at:at + 1].isdigit() else "the exponent of a number has no digits")
        out.append("keptab would refuse %s: in %s: %s."
                   % (path, group + ", " + value if value else group, cause))
        token_line, token_column = position(data, start)
        if not token:
            where = "found %s" % character_at(data, at)
        else:
            where = "found %r" % token
            if at != start:
                where += ", and the reader stopped at %s in column %d" % (character_at(data, at),
                                                                          column)
        out.append("  line %d, column %d: %s." % (token_line, token_column, where))
        if context == "invalid number":
            out.append("A comment may follow a group's last value on its line, after a blank; "
                       "a line of text before a group, or a word among its values, is an error.")
    comma = decimal_commas(data[:found["bytes_taken"]])
    if comma:
        out.append("Line %d holds %s, a decimal comma? keptab takes a comma as a separator: "
                   "write 1.5, not 1,5." % comma)


def show_report(report, out):
    if report is None:
        out.append("(keptab's own report cannot be shown: keptab was not found; set KEPTAB "
                   "or put it on PATH.)")
        return
    text, status = report
    how = ("ending by abort (SIGABRT; a shell shows status 134)" if status == -6
           else "ending with status %d" % status)
    out.append("keptab's own report, on standard error, %s:" % how)
    out.extend("    " + line for line in text.splitlines())


# --- Main ------------------------------------------------------------------

def decode_numbers(found):
    for key, _ in BODIES:
        found[key] = {name: float(text) for name, text in found[key].items()}
    found["start_day"] = float(found["start_day"])
    found["converged_below_e"] = float(found["converged_below_e"])
    kepler = found["kepler"]
    kepler["threshold_arcsec"] = float(kepler["threshold_arcsec"])
    for key, _ in BODIES:
        for name in ("largest_arcmin", "day", "first_day_above", "last_day_above"):
            if name in kepler[key]:
                kepler[key][name] = float(kepler[key][name])


def refuse_special(path):
    """A FIFO, socket or device is refused before anything opens it: its
    open or its reading could wait for ever, and a FIFO's text is gone once
    read."""
    import keptab.table
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return
    if not (stat.S_ISREG(mode) or stat.S_ISDIR(mode)):
        raise CheckError("%s is %s: keptab-check reads only regular files"
                         % (path, keptab.table.kind_of(mode)))


def check(args):
    import keptab.helper
    refuse_special(args.file)
    try:
        helper = keptab.helper.find_reader()
        keptab_program = keptab.helper.find_program("KEPTAB", "keptab", os.curdir)
        found, report = read_with_keptabs_reader(args.file, helper, keptab_program)
    except keptab.helper.HelperError as error:
        raise CheckError(str(error))
    except OSError as error:
        raise CheckError("cannot prepare a scratch directory: %s" % (error.strerror or error))
    # The text the reader went through, and a little beyond it for what
    # stands where it stopped; lines and columns are counted in it.
    needed = max(found.get(k, 0) for k in ("bytes_taken", "char_offset", "field_offset"))
    try:
        with open(args.file, "rb") as stream:
            data = stream.read(needed + 100)
    except OSError:
        data = b""
    out, warnings = [], []
    if found["status"] == "refused":
        explain_refusal(args.file, found, data, out)
        show_report(report, out)
        return REFUSED, out
    decode_numbers(found)
    found["path"] = args.file
    data = data[:found["bytes_taken"]]
    show_values(found, out)
    out.append("")
    table = args.table or os.path.join(os.path.dirname(args.file), "NOVU.DAT")
    describe_table(table, found, out, warnings)
    value_warnings(found, data, warnings)
    kepler_lines(found, out, warnings)
    if warnings:
        out.append("")
    out.extend("warning: " + w for w in warnings)
    return (WARNINGS if warnings else SOUND), out


def stop_on(number, frame):
    import keptab.helper
    raise keptab.helper.Stopped(number)


def main(argv):
    import keptab.helper
    # The file's own text is quoted: never fail on a terminal that cannot
    # show it.
    sys.stdout.reconfigure(errors="backslashreplace")
    # A termination request unwinds like an interrupt. While the helper or
    # keptab runs, keptab.helper only records the signal: it kills that
    # program, and the scratch directory is removed, before the tool ends.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop_on)
    args = parse_arguments(argv)
    try:
        status, out = check(args)
    except CheckError as error:
        keptab.cli.error(PROG, error)
        return TROUBLE
    except KeyboardInterrupt:
        print("%s: interrupted" % PROG, file=sys.stderr)
        return TROUBLE
    except keptab.helper.Stopped as stopped:
        print("%s: %s" % (PROG, "interrupted" if stopped.number == signal.SIGINT
                          else "stopped by %s" % stopped), file=sys.stderr)
        return TROUBLE
    try:
        sys.stdout.write("\n".join(out) + "\n")
        sys.stdout.flush()
    except BrokenPipeError:
        keptab.cli.drop_standard_output()
    except OSError as failure:
        keptab.cli.drop_standard_output()
        keptab.cli.error(PROG, "cannot write standard output: %s" % (failure.strerror or failure))
        return TROUBLE
    except (KeyboardInterrupt, keptab.helper.Stopped):
        return TROUBLE
    return status

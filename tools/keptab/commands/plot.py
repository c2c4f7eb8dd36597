"""keptab-plot: draws a NOVU.DAT table written by keptab as one picture.

Four panels, five when a magnitude is known: the track on the sky (right
ascension against declination, right ascension growing to the left as on
a sky chart, retrograde stretches in another colour, the first and last
day marked and dates ticked along the way); the distances from the Sun and
from the observer; the elongation and the phase angle; the illuminated
fraction; the apparent magnitude; the last ones against the calendar date.
The events of the run (keptab.events: oppositions, conjunctions, greatest
elongations, stationary points, closest approach, perihelion, ...) are
marked at their interpolated times and dated.

This module reads the options, refuses what it must, reads the run and
names its bodies, and writes the picture that the package keptab.plot
draws: a run of up to keptab.plot.run.HELD_ROWS rows is held whole, a
longer one read block by block, so that memory is set by the block size,
not by the table.
"""

import argparse
import math
import os
import sys


PROG = "keptab-plot"
import keptab.bodies
import keptab.cli
import keptab.dates
import keptab.files
import keptab.sky
import keptab.table

LOWEST_DPI, HIGHEST_DPI = 20.0, 400.0  # 280 x 200 to 5600 x 4000 pixels
LONGEST_TITLE = 300  # characters; more do not fit over the panels
FORMATS = {".png": "png", ".svg": "svg", ".pdf": "pdf"}

class Refusal(Exception):
    """Ends the tool with one line on standard error and the status."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


def fail(message, status=1):
    raise Refusal(message, status)


# --- options -------------------------------------------------------------------

class Parser(argparse.ArgumentParser):
    """Says what is wrong with the command line in one line."""

    def error(self, message):
        keptab.cli.error(PROG, "%s (%s --help lists the options)" % (message, PROG))
        sys.exit(2)


def parse_arguments(argv):
    parser = Parser(
        prog=PROG,
        description="Draw the table that keptab appended to NOVU.DAT as one picture "
                    "(PNG, SVG or PDF, from the output's suffix) with four panels: the "
                    "sky track (right ascension increasing to the left, retrograde "
                    "motion in orange, first and last day marked), the distances from "
                    "the Sun and from the observer, the elongation and phase angle, and "
                    "the illuminated fraction, each against the calendar date; a fifth, "
                    "the apparent magnitude, when the magnitude is known. The events of "
                    "the run (oppositions, conjunctions, greatest elongations, "
                    "quadratures, stationary points, closest approach, perihelion, "
                    "aphelion, greatest brightness) are marked at their times and dated.",
        epilog="DAY is a day (2460950.5), a date (2025-10-02, 2025-10-02T06:00; "
               "Gregorian from 1582-10-15, Julian before) or an MJD (MJD60950). "
               "keptab appends, so a table can hold several runs; the last is drawn "
               "unless --run picks another, and one line on standard error says how "
               "many there are. Fields holding asterisks (a value too wide for its "
               "column) or not-a-number text are left out; a warning on standard "
               "error says how many. Exit status 0 on success, 1 when the table "
               "cannot be read, is malformed or has no row to draw, or the picture "
               "cannot be written, 2 for a wrong option.")
    parser.add_argument("table", nargs="?", default="NOVU.DAT", metavar="TABLE",
                        help="the table to read (default: NOVU.DAT)")
    parser.add_argument("-o", "--output", metavar="FILE",
                        help="the picture to write, PNG, SVG or PDF after its suffix "
                             "(.png, .svg, .pdf; PNG without one; default: TABLE with "
                             "the suffix .png, NOVU.png for NOVU.DAT)")
    parser.add_argument("-t", "--title", type=title_text,
                        help="the title over the panels (default: the bodies, the "
                             "table's name and the dates drawn)")
    parser.add_argument("--elements", metavar="FILE",
                        help="the element file the table was written from, whose "
                             "annotations name the bodies (default: datos.dat beside "
                             "the table)")
    parser.add_argument("--magnitude", metavar="PARAMS",
                        help="the observed body's magnitude parameters, H=..,G=.. "
                             "(minor planet) or H=..,K=.. (comet), where the element "
                             "file gives none")
    parser.add_argument("--from", dest="first_day", type=keptab.cli.day, metavar="DAY",
                        help="leave out the rows before DAY")
    parser.add_argument("--to", dest="last_day", type=keptab.cli.day, metavar="DAY",
                        help="leave out the rows after DAY")
    parser.add_argument("--run", type=keptab.cli.run_number, metavar="N",
                        help="draw run N of the table, counted from 1 (default: the "
                             "last run)")
    parser.add_argument("--label-every", type=positive, metavar="DAYS",
                        help="date the sky track every DAYS days (default: at "
                             "calendar dates, about eight)")
    parser.add_argument("--dpi", type=resolution, default=100.0,
                        help="resolution, %g to %g; the picture is 14 x 10 inches, "
                             "1400 x 1000 pixels at the default 100"
                             % (LOWEST_DPI, HIGHEST_DPI))
    return parser.parse_args(keptab.cli.attached_values(argv, ("--from", "--to")))


def positive(text):
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not value > 0 or math.isinf(value):
        raise argparse.ArgumentTypeError("not a positive number: %r" % text)
    return value


def resolution(text):
    value = positive(text)
    if not LOWEST_DPI <= value <= HIGHEST_DPI:
        raise argparse.ArgumentTypeError("a resolution of %g to %g dots per inch, not %r"
                                         % (LOWEST_DPI, HIGHEST_DPI, text))
    return value


def title_text(text):
    if len(text) > LONGEST_TITLE:
        raise argparse.ArgumentTypeError("a title of %d characters; at most %d fit over "
                                         "the panels" % (len(text), LONGEST_TITLE))
    return text


def date_text(jd):
    return keptab.dates.iso_day(jd)

# --- where the table came from -----------------------------------------------------

def run_bodies(args, reader, run, warn):
    """The Bodies of the element file when it describes the run drawn
    (keptab.bodies.described_run, on the runs reader found), else None,
    with one line saying why when there is something to say."""
    bodies, _, why = keptab.bodies.described_run(args.table, args.elements, reader, run)
    if why:
        warn(why)
    return bodies


def one_line(error):
    text = str(error).strip().splitlines()
    return text[0] if text else error.__class__.__name__


def magnitude_params(args, bodies):
    if args.magnitude is not None:
        try:
            return keptab.sky.parse_magnitude(args.magnitude)
        except ValueError as error:
            fail("--magnitude: %s" % one_line(error), status=2)
    if bodies is not None:
        return bodies.observed.magnitude
    return None


def default_output(path):
    root, _ = os.path.splitext(path)
    return root + ".png"


def output_format(path):
    suffix = os.path.splitext(path)[1].lower()
    if not suffix:
        return "png"
    if suffix not in FORMATS:
        fail("cannot write %s: a picture is written as PNG, SVG or PDF, named .png, .svg "
             "or .pdf" % path, status=2)
    return FORMATS[suffix]


def default_title(path, span, count, run, runs, bodies):
    which = " (run %d of %d)" % (run, runs) if runs > 1 else ""
    text = "%s%s: %s to %s, %d days" % (path, which, date_text(span[0]), date_text(span[1]),
                                        count)
    named = bodies.title() if bodies is not None else None
    # Names and paths are drawn without their control characters, and a $
    # in them as a dollar sign, not as the start of a formula.
    import keptab.shown
    return keptab.shown.visible("%s — %s" % (named, text) if named else text).replace(
        "$", "\\$")


def check_title(title):
    """Refuses a title that matplotlib cannot draw (mathtext gone wrong)."""
    from keptab.plot.figure import WIDTH_IN
    from matplotlib.figure import Figure
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    probe = Figure(figsize=(WIDTH_IN, 1.0))
    FigureCanvasAgg(probe)
    probe.suptitle(title)
    try:
        probe.canvas.draw()
    except (ValueError, RuntimeError) as error:
        lines = [line.strip() for line in str(error).splitlines() if line.strip()]
        fail("the title cannot be drawn: %s (a $ starts a formula: write \\$ for a dollar "
             "sign)" % (lines[-1] if lines else error.__class__.__name__), status=2)


def write_picture(figure, output, fmt, dpi, title, inputs):
    def write(stream):
        figure.savefig(stream, format=fmt, dpi=dpi, metadata={"Title": title})
    try:
        keptab.files.replace_file(output, write, inputs)
    except keptab.files.FileError as error:
        fail(str(error))



def main(argv):
    try:
        return draw(parse_arguments(argv))
    except Refusal as refusal:
        keptab.cli.error(PROG, str(refusal))
        return refusal.status


def read_drawn_run(args):
    """Reads the run to draw, refusing a table without one: (the table's
    reader, the RunRows, its number, the number of runs, its first and last
    readable days)."""
    import keptab.plot.run
    from keptab.plot.track import MOST_TRACK_LABELS
    try:
        reader, found, kept = keptab.plot.run.read_run(args.table, args.first_day,
                                                       args.last_day, args.run)
    except keptab.table.TableError as error:
        fail(str(error))
    runs = len(reader.run_starts)
    if not kept:
        if args.first_day is None and args.last_day is None:
            fail("%s holds no row to draw" % args.table)
        fail("%s holds no row in the days asked for" % args.table)
    if args.run is not None and args.run > runs:
        fail("%s holds %d run%s; there is no run %d"
             % (args.table, runs, "" if runs == 1 else "s", args.run))
    run = args.run if found is None else found.run
    if found is None or not found.rows:
        fail("run %d of %s has no row in the days asked for" % (run, args.table))
    note = reader.runs_note(args.table)
    if found.readable is None:
        fail("run %d of %s has no readable day (the day field holds asterisks or "
             "not-a-number text on every row): nothing can be drawn against the date%s"
             % (run, args.table, "; --run N picks another run" if runs > 1 else ""))
    if note:
        print("%s: %s; drawing run %d (--run N picks another)" % (PROG, note, run),
              file=sys.stderr)
    warning = keptab.table.skip_warning(found.skipped)
    if warning:
        print("%s: %s" % (PROG, warning), file=sys.stderr)
    span = (found.readable[0], found.last_day)
    if args.label_every:
        asked = int((span[1] - span[0]) / args.label_every)
        if asked > MOST_TRACK_LABELS:
            fail("--label-every %g asks for %d dates on the track; at most %d fit: give at "
                 "least %g days" % (args.label_every, asked, MOST_TRACK_LABELS,
                                    math.ceil((span[1] - span[0]) / MOST_TRACK_LABELS)),
                 status=2)
    return reader, found, run, runs, span


def draw(args):
    # The drawing's modules (numpy, and matplotlib below), once the
    # options are read: --help and a wrong option need none of them.
    import keptab.events
    import keptab.plot.figure
    import keptab.plot.run
    import keptab.plot.views
    from keptab.plot.shading import kepler_shortfall
    output = args.output or default_output(args.table)
    fmt = output_format(output)
    inputs = [args.table, args.elements or keptab.bodies.default_elements_path(args.table)]
    try:
        keptab.files.check_output(output, inputs)
    except keptab.files.FileError as error:
        fail(str(error))
    import matplotlib
    matplotlib.use("Agg")
    if args.title is not None:
        check_title(args.title)
    reader, found, run, runs, span = read_drawn_run(args)

    def warn(text):
        keptab.cli.warn(PROG, text)

    bodies = run_bodies(args, reader, run, warn)
    params = magnitude_params(args, bodies)
    shortfall = kepler_shortfall(bodies)

    def pieces(columns):
        return keptab.plot.run.run_pieces(args.table, args.first_day, args.last_day,
                                          found.run, columns)

    title = default_title(args.table, span, found.drawable, run, runs, bodies)
    try:
        view = keptab.plot.views.view_of(found, pieces, params, bodies,
                                         shortfall[0] if shortfall is not None else None,
                                         args.label_every)
        picture = keptab.plot.figure.compose(view, span, shortfall, args.title, title)
    except keptab.table.TableError as error:
        fail(str(error))
    except keptab.events.EventsError as error:
        fail("no events can be found in the run drawn: %s" % error)
    try:
        keptab.plot.figure.place(picture)
        write_picture(picture.figure, output, fmt, args.dpi, picture.title, inputs)
    except (ValueError, OverflowError, RuntimeError, MemoryError) as error:
        fail("cannot draw %s: %s" % (output, one_line(error)))
    return 0

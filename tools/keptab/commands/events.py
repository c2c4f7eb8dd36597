"""keptab-events: lists the events of a run of a table written by keptab.

One line for each event, in time order: its date and time in TT (the time
scale of the elements and the table) and in UT (TT less Delta T, from
Skyfield's built-in table, no download), the elongation, the distances
from the Sun and from the observer and the magnitude there, and what
happens. The times are interpolated between the daily rows (keptab.events
says how). The bodies are named, and the magnitude and constellation
entries listed, when the element file describes the run.
"""

import argparse
import math
import os
import sys
import tempfile


import keptab.bodies
import keptab.cli
import keptab.dates
import keptab.files
import keptab.sky
import keptab.table

PROG = "keptab-events"
HEADER = "%-16s  %-16s  %9s  %11s  %11s  %6s  %s" % (
    "TT", "UT", "elong_deg", "sun_dist_au", "obs_dist_au", "mag", "event")


def fail(message):
    keptab.cli.error(PROG, message)
    sys.exit(1)


def magnitude_option(text):
    """argparse type of --magnitude: the parameters as keptab.sky reads
    them."""
    try:
        return keptab.sky.parse_magnitude(text)
    except keptab.sky.MagnitudeError as error:
        raise argparse.ArgumentTypeError(str(error))


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="List the events of the last run of the table that keptab "
                    "appended to NOVU.DAT, one line each, in time order: the date and "
                    "time (TT, and UT through Skyfield's built-in Delta T), the "
                    "elongation, the distances from the Sun and from the observer, "
                    "the magnitude there, and the event: conjunctions and "
                    "oppositions in longitude and in elongation, greatest "
                    "elongations east and west, quadratures, dichotomies, stationary "
                    "points in right ascension and in longitude, closest approach, "
                    "perihelion and aphelion, greatest brightness and entries into "
                    "constellations. The times are interpolated between the daily "
                    "rows.",
        epilog="DAY is a day (2460950.5), a date (2025-10-02, 2025-10-02T06:00; "
               "Gregorian from 1582-10-15, Julian before) or an MJD (MJD60950), on "
               "the time scale of the elements (TT). Where the day number goes back "
               "(or repeats), or the motion jumps (another body or observer run into "
               "the same table), a new run starts: one line on standard error says so, "
               "and the last run is listed unless --run picks another. Fields "
               "holding asterisks or not-a-number text are left out, and no event "
               "is found next to them; a warning on standard error says how many. "
               "Exit status 0 on success, 1 when the table cannot be read, is "
               "malformed or has no row in the days asked for, or the listing "
               "cannot be written, 2 for a wrong option.")
    parser.add_argument("table", nargs="?", default="NOVU.DAT", metavar="TABLE",
                        help="the table to read (default: NOVU.DAT)")
    parser.add_argument("-o", "--output", metavar="FILE",
                        help="write the listing to FILE instead of standard output")
    parser.add_argument("--from", dest="first_day", type=keptab.cli.day, metavar="DAY",
                        help="leave out the rows before DAY")
    parser.add_argument("--to", dest="last_day", type=keptab.cli.day, metavar="DAY",
                        help="leave out the rows after DAY")
    parser.add_argument("--run", type=keptab.cli.run_number, metavar="N",
                        help="list run N of the table, counted from 1 (default: the "
                             "last run)")
    parser.add_argument("--elements", metavar="FILE",
                        help="the element file that names the bodies and gives the "
                             "magnitude parameters (default: datos.dat beside the "
                             "table); used when it describes the table's last run")
    parser.add_argument("--geometric", action="store_true",
                        help="the events of the table's own printed columns (geometric, "
                             "J2000), as before the apparent events: for comparison with "
                             "the table")
    parser.add_argument("--magnitude", metavar="PARAMS", type=magnitude_option,
                        help="the observed body's magnitude parameters: H=..,G=.. (minor "
                             "planet), H=..,K=.. (comet) or planet=NAME; they replace "
                             "those of the element file")
    return parser.parse_args(keptab.cli.attached_values(argv, ("--from", "--to")))


# The columns the events are found in.
COLUMNS = ("day", "ra_hours", "dec_deg", "ecl_lon_deg", "ecl_lat_deg", "sun_dist", "obs_dist",
           "elong_deg", "phase_deg")


class RunRows:
    """A run's rows as a pass over the table's days finds them: how many,
    the first and last readable days."""

    def __init__(self):
        self.count = 0
        self.first_day = self.last_day = None


def survey(path, first_day=None, last_day=None):
    """The TableReader of a pass over the days alone and {run: RunRows}
    of the kept rows. Raises TableError."""
    import numpy as np
    reader = keptab.table.TableReader(path, first_day, last_day, columns=("day",))
    runs = {}
    for block in reader.blocks():
        days, numbers = block.column("day"), block.runs
        for number in np.unique(numbers):
            mine = days[numbers == number]
            rows = runs.setdefault(int(number), RunRows())
            rows.count += len(mine)
            known = mine[np.isfinite(mine)]
            if known.size:
                rows.first_day = float(known[0]) if rows.first_day is None else rows.first_day
                rows.last_day = float(known[-1])
    return reader, runs


def select_run(args):
    """(run, number of runs, RunRows of its kept rows): the last run unless
    --run picks another."""
    try:
        keptab.table.open_check(args.table)  # read twice: no FIFO, socket or device
        reader, runs = survey(args.table, args.first_day, args.last_day)
    except keptab.table.TableError as error:
        fail(str(error))
    if not runs:
        if args.first_day is None and args.last_day is None:
            fail("%s holds no row to list" % args.table)
        fail("%s holds no row in the days asked for" % args.table)
    count = len(reader.run_starts)
    if args.run is not None and args.run > count:
        fail("%s holds %d run%s; there is no run %d"
             % (args.table, count, "" if count == 1 else "s", args.run))
    run = args.run if args.run is not None else max(runs)
    if run not in runs or runs[run].first_day is None:
        fail("run %d of %s has no row in the days asked for" % (run, args.table))
    note = reader.runs_note(args.table)
    if note:
        print("%s: %s; listing run %d (--run N picks another)" % (PROG, note, run),
              file=sys.stderr)
    return run, count, runs[run]


def named_bodies(args, run):
    """The keptab.bodies Bodies of the run, or None; says in one line why
    the run is not named when there is something to say
    (keptab.bodies.described_run)."""
    path = args.elements or os.path.join(os.path.dirname(args.table), "datos.dat")
    if args.elements is None and not os.path.lexists(path):
        return None
    try:
        reader = keptab.table.summary(args.table)
    except keptab.table.TableError as error:
        fail(str(error))
    bodies, _, note = keptab.bodies.described_run(args.table, args.elements, reader, run)
    if note:
        keptab.cli.warn(PROG, note)
    return bodies


def magnitude_params(args, bodies, sky):
    if args.magnitude is not None:
        return args.magnitude if sky is not None else None
    if bodies is not None:
        return bodies.observed.magnitude
    return None


GEOMETRIC_DEFINITION = ("events: geometric, from the table's printed columns (J2000); the "
                        "Sun's longitude rebuilt with the observer in the ecliptic")


def events_definition(args, bodies, params, sky):
    """(keptab.events almanac or None, the listing's line that defines its
    events): the apparent events for a run its element file describes,
    unless --geometric; the table's own otherwise."""
    if args.geometric:
        return None, GEOMETRIC_DEFINITION + " (--geometric)"
    if bodies is None:
        return None, GEOMETRIC_DEFINITION + "; no element file describes the run"
    if sky is None:
        # The apparent places need ERFA and skyfield's nutation.
        return None, GEOMETRIC_DEFINITION + "; no ERFA or skyfield for the apparent places"
    almanac = keptab.events.almanac_of(bodies, params)
    return almanac, almanac.definition()


# The mark of an event on a day where keptab's own rows fall short, and
# the listing's last line that says what it means.
SHORTFALL_MARK = " (*)"
SHORTFALL_NOTE = ("(*) within a day of days where keptab's fixed Kepler solution leaves the "
                  "table's rows over 1 arcsec off, seen from the observer\n")


def marked_shortfall(events, bodies, seen):
    """The events, those on days where keptab's fixed Kepler solution
    leaves the table's rows more than 1 arcsec off as seen from the
    observer (keptab.bodies.shortfall_days) marked in their label: those
    within a day (a row) of such a day; their times go to the list seen."""
    spans = keptab.bodies.shortfall_days(bodies) if bodies is not None else []
    for event in events:
        if spans and any(first - 1.0 < event.jd_tt < last + 1.0 for first, last in spans):
            event = event._replace(label=event.label + SHORTFALL_MARK)
            seen.append(event.jd_tt)
        yield event


def number(value, width, decimals):
    if value is None or not math.isfinite(value):
        return "-".rjust(width)
    return "%*.*f" % (width, decimals, value)


def when(jd):
    return "-" if jd is None else keptab.dates.iso_date(jd).replace("T", " ")


def event_line(event):
    return "%-16s  %-16s  %s  %s  %s  %s  %s\n" % (
        when(event.jd_tt), when(event.jd_ut), number(event.elong_deg, 9, 3),
        number(event.sun_dist_au, 11, 6), number(event.obs_dist_au, 11, 6),
        number(event.magnitude, 6, 2), event.label)


# Lines of the listing joined into one text: a run of millions of rows has
# hundreds of thousands of events, held as texts rather than as Event
# objects, and beyond SPOOL_BYTES of them in a temporary file (the
# listing is written only once every event is found).
CHUNK_LINES = 4096
SPOOL_BYTES = 1 << 23
# Threads that find the events of blocks of the run at once
# (keptab.events.events_of_pieces).
WORKERS = 2


def event_texts(events):
    """The listing's lines of events, CHUNK_LINES to a text, without a
    control character (keptab.shown)."""
    import keptab.shown
    lines = []
    for event in events:
        lines.append(event_line(event))
        if len(lines) == CHUNK_LINES:
            yield keptab.shown.visible_lines("".join(lines))
            lines = []
    if lines:
        yield keptab.shown.visible_lines("".join(lines))


def heading(title, definition=None):
    """The listing's first lines: the title, the definition of its events
    and the header. The title and the definition name the bodies and the
    table as their texts hold them, control characters written visibly
    (keptab.shown)."""
    import keptab.shown
    return "".join(keptab.shown.visible(line) + "\n"
                   for line in (title, definition, HEADER) if line)


NO_EVENT = "no event between the first and the last row\n"


def write_listing(stream, head, spool, encoding):
    """The heading, then the events' lines held in spool (a binary file of
    text in encoding, a (name, errors) pair), or the line that there is
    none, to a binary stream."""
    import shutil
    stream.write(head.encode(*encoding))
    if spool.tell() == 0:
        stream.write(NO_EVENT.encode(*encoding))
        return
    spool.seek(0)
    shutil.copyfileobj(spool, stream)


def main(argv):
    args = parse_arguments(argv)
    # numpy and keptab.events, once the options are read: --help and a
    # wrong option need neither. An interrupt ends the tool at once there.
    import keptab.cli
    with keptab.cli.ending_at_once():
        import numpy as np
        import keptab.events
    run, runs, kept = select_run(args)
    if args.output is not None:
        try:
            keptab.files.check_output(args.output, [args.table])
        except keptab.files.FileError as error:
            fail(str(error))

    sky = keptab.sky
    missing = sky.missing_libraries()
    if missing:
        # The events need neither; their UT, the magnitudes and the
        # constellations need skyfield (and ERFA).
        keptab.cli.warn(PROG, "no UT, magnitudes or constellations: %s missing for %s (on "
                              "Debian: apt-get install %s)"
                        % (" and ".join(module for module, _ in missing),
                           sys.executable or "python3", " ".join(p for _, p in missing)))
        sky = None
    bodies = named_bodies(args, run)
    params = magnitude_params(args, bodies, sky)
    almanac, definition = events_definition(args, bodies, params, sky)
    reader = keptab.table.TableReader(args.table, args.first_day, args.last_day,
                                      columns=COLUMNS)
    skipped = dict.fromkeys(COLUMNS, 0)

    def pieces():
        """The run's rows block by block: a run of millions of rows is never
        read whole."""
        for block in reader.blocks():
            mine = block.runs == run
            if not mine.any():
                continue
            piece = {name: block.column(name)[mine] for name in COLUMNS}
            for name, values in piece.items():
                skipped[name] += int(np.isnan(values).sum())
            yield piece

    def magnitude_and_constellation(rows):
        """The magnitude and the constellation of each of the rows."""
        if sky is None:
            return {}
        days, added = rows["day"], {}
        if params is not None:
            sun = keptab.bodies.sun_direction(bodies, days) if bodies is not None else None
            added["magnitude"] = sky.apparent_magnitude(
                params, rows["sun_dist"], rows["obs_dist"], rows["phase_deg"], jd=days,
                ra_hours=rows["ra_hours"], dec_deg=rows["dec_deg"], sun_direction=sun)
        added["constellation"] = sky.constellation(rows["ra_hours"], rows["dec_deg"], days)
        return added

    import keptab.background
    try:
        with keptab.background.workers(min(WORKERS, len(os.sched_getaffinity(0)))) as workers:
            events = keptab.events.events_of_pieces(
                pieces(), constellation_at=sky.constellation if sky is not None else None,
                almanac=almanac, workers=workers, prepare=magnitude_and_constellation)
            # Standard output takes the text in its own encoding, a file in UTF-8.
            encoding = ((sys.stdout.encoding, sys.stdout.errors) if args.output is None
                        else ("utf-8", "strict"))
            marked = []
            spool = tempfile.SpooledTemporaryFile(SPOOL_BYTES)
            for text in event_texts(marked_shortfall(events, bodies, marked)):
                spool.write(text.encode(*encoding))
            if marked:
                spool.write(SHORTFALL_NOTE.encode(*encoding))
    except keptab.table.TableError as error:
        fail(str(error))
    except keptab.events.EventsError as error:
        fail("%s: %s" % (args.table, error))
    warning = keptab.table.skip_warning(skipped)
    if warning:
        print("%s: %s" % (PROG, warning), file=sys.stderr)

    span = "%s to %s, %d days" % (keptab.dates.iso_date(kept.first_day, minutes=False),
                                  keptab.dates.iso_date(kept.last_day, minutes=False),
                                  kept.count)
    which = "%s, run %d of %d" % (args.table, run, runs) if runs > 1 else args.table
    named = bodies.title() if bodies is not None else None
    title = "%s: %s (%s)" % (named, which, span) if named else "%s: %s" % (which, span)
    head = heading(title, definition)
    if args.output is None:
        sys.stdout.flush()
        write_listing(sys.stdout.buffer, head, spool, encoding)
        sys.stdout.buffer.flush()
        return 0
    # A new file or one replaced whole, its mode kept; never the table nor
    # the element file read for the names.
    elements = args.elements or os.path.join(os.path.dirname(args.table), "datos.dat")
    try:
        keptab.files.replace_file(args.output,
                                  lambda stream: write_listing(stream, head, spool, encoding),
                                  [args.table, elements])
    except keptab.files.FileError as error:
        fail(str(error))
    return 0

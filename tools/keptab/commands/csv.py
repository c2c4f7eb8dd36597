"""keptab-csv: turns a NOVU.DAT table written by keptab into CSV.

The first row names the columns: the day, its calendar date, the other
nine fields, the number of the run, then what an observer looks up first
(right ascension and declination as sexagesimal text, constellation, east
or west of the Sun, apparent magnitude) and the names of the bodies. Every
other row holds one day's values, the table's exactly as it prints them,
so the CSV opens in a spreadsheet or in pandas (pandas.read_csv) with
nothing lost. A field that holds
asterisks or not-a-number text becomes an empty cell, and one warning line
on standard error says how many there were. A table that holds several runs
(keptab appends) keeps all of them, numbered from 1, and one line on
standard error says so.
"""

import argparse
import os
import sys


import keptab.cli
import keptab.table

PROG = "keptab-csv"
# The table's fields under names that carry their units.
UNIT_NAMES = {"sun_dist": "sun_dist_au", "obs_dist": "obs_dist_au"}
TABLE_HEADER = (("day", "date") + tuple(UNIT_NAMES.get(n, n) for n in keptab.table.NAMES[1:])
                + ("run",))
SKY_HEADER = ("ra_hms", "dec_dms", "constellation", "side", "mag", "observed", "observer")
HEADER = TABLE_HEADER + SKY_HEADER


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Write the table that keptab appended to NOVU.DAT as CSV: a "
                    "header row naming the columns (%s), then one row per day with "
                    "the values as the table prints them, the day's date (ISO 8601, "
                    "Gregorian from 1582-10-15, Julian before) and the number of its "
                    "run." % ", ".join(HEADER),
        epilog="Fields holding asterisks (a value too wide for its column) or "
               "not-a-number text become empty cells; a warning on standard "
               "error says how many. Where the day number goes back (or repeats), "
               "or the motion jumps (another body or observer run into the same "
               "table), a new run starts; every run is kept, and a line on standard "
               "error says how many there are. A FILE given with -o is replaced whole "
               "at the end, keeping its mode, owner and links; the table itself is "
               "refused as the output. DAY is a day (2460950.5), a date (2025-10-02, "
               "2025-10-02T06:00) or an MJD (MJD60950). Exit status 0 on success, 1 when the "
               "table cannot be read or is malformed, the output cannot be "
               "written, or skyfield or ERFA is missing, 2 for a wrong option.")
    parser.add_argument("table", nargs="?", default="NOVU.DAT", metavar="TABLE",
                        help="the table to read (default: NOVU.DAT)")
    parser.add_argument("-o", "--output", metavar="FILE",
                        help="write the CSV to FILE instead of standard output")
    parser.add_argument("--from", dest="first_day", type=keptab.cli.day, metavar="DAY",
                        help="leave out the rows before DAY")
    parser.add_argument("--to", dest="last_day", type=keptab.cli.day, metavar="DAY",
                        help="leave out the rows after DAY")
    parser.add_argument("--elements", metavar="FILE",
                        help="the element file of the table's last run, whose bodies name "
                             "it (default: datos.dat beside the table)")
    parser.add_argument("--magnitude", type=magnitude, metavar="H=..,G=..|H=..,K=..",
                        help="the magnitude parameters of the observed body for every row: "
                             "H and G of a minor planet, H and K of a comet, or planet=NAME "
                             "(default: those the element file records, for its run)")
    return parser.parse_args(keptab.cli.attached_values(argv, ("--from", "--to")))


def magnitude(text):
    import keptab.sky
    try:
        return keptab.sky.parse_magnitude(text)
    except keptab.sky.MagnitudeError as error:
        raise argparse.ArgumentTypeError(str(error))


# --- the CSV, a block of rows at a time ----------------------------------
#
# A cell is an (n, width) byte matrix with a mask of the bytes it keeps, or
# a ConstantCell; a row is its cells joined by commas. csv_cells gives the
# cells of a block, in HEADER order; a column is added by adding its cell
# there.

def field_cell(block, name):
    """A field's own text without its leading blanks; empty where it holds
    no number."""
    text = block.field_bytes(name)
    return text, (text != ord(" ")) & block.usable(name)[:, None]


def integer_cell(values, width=10):
    """Whole numbers from 0 up, in decimal."""
    import numpy as np
    places = 10 ** np.arange(width - 1, -1, -1, dtype=np.int64)
    digits = (values[:, None] // places) % 10
    keep = np.cumsum(digits, axis=1) > 0
    keep[:, -1] = True
    return (digits + 48).astype(np.uint8), keep


def text_cell(texts):
    """A cell of a bytes array (NULs after the end, as numpy keeps them)."""
    import numpy as np
    texts = np.ascontiguousarray(texts)
    if texts.dtype.itemsize == 0:
        texts = texts.astype("S1")
    matrix = texts.view(np.uint8).reshape(len(texts), texts.dtype.itemsize)
    return matrix, matrix != 0


def csv_field(text):
    """A text of a file (a name) as one CSV field: no control character, no
    formula (keptab.shown.spreadsheet_text), quoted as CSV quotes, when
    needed."""
    import keptab.shown
    return keptab.shown.spreadsheet_text(text).encode("ascii", "replace")


class ConstantCell:
    """One field on the rows of a mask, empty on the others: held once, not
    copied onto each row (a name of a megabyte on a block of rows would take
    gigabytes)."""

    def __init__(self, text, rows):
        self.data = csv_field(text)
        self.rows = rows


class Naming:
    """What names the rows: the bodies of the element file and the run they
    describe (None when no run is named), and the magnitude parameters
    given by option."""

    def __init__(self, bodies, run, magnitude):
        self.bodies = bodies
        self.run = run
        self.magnitude = magnitude


def sky_cells(block, naming):
    """The cells of SKY_HEADER for a block: sexagesimal texts, constellation,
    side of the Sun and magnitude of every row, the names on the rows of the
    named run."""
    import keptab.sky
    import keptab.bodies
    import numpy as np
    n = len(block)
    day, ra, dec = block.column("day"), block.column("ra_hours"), block.column("dec_deg")
    cells = [text_cell(keptab.sky.ra_hms(ra)), text_cell(keptab.sky.dec_dms(dec)),
             text_cell(keptab.sky.constellation(ra, dec).astype("S3"))]
    side = np.zeros(n, "S4")
    mag = np.full(n, np.nan)
    named = (block.runs == naming.run) if naming.run is not None else np.zeros(n, bool)
    geometry = (block.column("sun_dist"), block.column("obs_dist"), block.column("phase_deg"),
                day, ra, dec)

    def magnitudes(rows, params, sun):
        if params is not None and rows.any():
            mag[rows] = keptab.sky.apparent_magnitude(
                params, *(values[rows] for values in geometry), sun_direction=sun)

    if named.any():
        sun = keptab.bodies.sun_direction(naming.bodies, day[named])
        side[named] = keptab.sky.side(block.column("ecl_lon_deg")[named],
                                      keptab.sky.sun_longitude(sun)).astype("S4")
        magnitudes(named, naming.magnitude or naming.bodies.observed.magnitude, sun)
    if naming.magnitude is not None:
        magnitudes(~named, naming.magnitude, None)
    cells += [text_cell(side), text_cell(keptab.sky.fixed_text(mag, 2))]
    for role in ("observed", "observer"):
        name = getattr(naming.bodies, role).name if naming.run is not None else None
        cells.append(ConstantCell(name or "", named))
    return cells


def csv_cells(block, naming):
    """The cells of a block's rows, and how many of them pass the Kepler
    shortfall's limit and the worst shortfall among those (0, 0.0 when
    none does)."""
    import keptab.dates
    date, date_keep = keptab.dates.iso_date_bytes(block.column("day"))
    cells = [field_cell(block, "day"), (date, date_keep)]
    cells += [field_cell(block, name) for name in keptab.table.NAMES[1:]]
    cells.append(integer_cell(block.runs))
    sky = sky_cells(block, naming)
    places, beyond, shortfall = place_cells(block, naming)
    tally = (0, 0.0)
    if beyond is not None:
        # No magnitude on a row keptab's Kepler solution leaves off the sky.
        text, keep = sky[SKY_HEADER.index("mag")]
        sky[SKY_HEADER.index("mag")] = (text, keep & ~beyond[:, None])
        if beyond.any():
            tally = (int(beyond.sum()), float(shortfall[beyond].max()))
    return cells + sky + places, tally


def block_text(block, naming):
    """The CSV text of a block's rows, as a list of pieces (a long constant
    cell is held once, not in every row), and csv_cells' tally of the rows
    beyond the shortfall's limit."""
    cells, tally = csv_cells(block, naming)
    return list(csv_rows(cells)), tally


def observed_places(bodies):
    """The places (keptab.observed_place.Places) of the named run's observed
    body, seen from the Earth's centre when the observer is the Earth-Moon
    barycentre, else from the observer; None when no run is named. Their
    columns follow HEADER."""
    if bodies is None:
        return None
    import keptab.observed_place
    return keptab.observed_place.Places(bodies)


def place_cells(block, naming):
    """The cells of the observed place and of the Kepler shortfall on the
    rows of the named run, empty on the others, and where the shortfall
    passes 1 arcsec, and the shortfall; none and None when no run is
    named."""
    places = getattr(naming, "places", None)
    if places is None:
        return [], None, None
    import numpy as np
    import keptab.observed_place as observed_place
    days = np.where(block.runs == naming.run, block.column("day"), np.nan)
    values, shortfall = places.values_and_shortfall(days, block.column("ecl_lon_deg"),
                                                    block.column("ecl_lat_deg"))
    with np.errstate(invalid="ignore"):
        beyond = shortfall > observed_place.SHORTFALL_LIMIT_ARCSEC
    _, decimals, _ = observed_place.SHORTFALL_COLUMN
    return (observed_place.column_texts(values)
            + [observed_place.fixed_point(shortfall, decimals)]), beyond, shortfall


def shortfall_warning(naming):
    """The line on the rows whose Kepler shortfall passes 1 arcsec, or None."""
    rows, worst = getattr(naming, "shortfall", (0, 0.0))
    if not rows:
        return None
    import keptab.observed_place as observed_place
    return ("%d row%s of the named run stand more than 1 arcsec (up to %.0f) from where the "
            "converged ellipses place %s, seen from the observer (column %s): keptab's fixed "
            "100-step solution of Kepler's equation cannot follow the orbit there; their mag "
            "cells are left empty" % (rows, "" if rows == 1 else "s", worst,
                                      keptab.shown.visible(naming.bodies.observed.name or
                                                           "the observed body"),
                                      observed_place.SHORTFALL_COLUMN[0]))


# The rows of a block are written in texts of about this many bytes (and
# as much again for the mask) when constant fields stand among them; a
# row whose constant fields pass LONG_CONSTANTS is written field by field,
# the constants never copied.
JOINED_BYTES = 1 << 20
LONG_CONSTANTS = 1 << 12
# The text of blocks of BLOCK_LINES rows is made by WORKERS threads
# (keptab.background), with up to AHEAD blocks in hand at once: a block's
# work takes some 15 MB. Two threads write a table with its place columns
# 1.6 times as fast as one; a third adds little more.
BLOCK_LINES = 1 << 14
WORKERS = 2
AHEAD = 3


def csv_rows(cells):
    """The CSV text of cells, one row per line, as a sequence of texts."""
    import numpy as np
    constants = [cell for cell in cells if isinstance(cell, ConstantCell)]
    n = len(next(cell for cell in cells if not isinstance(cell, ConstantCell))[0])
    last = len(cells) - 1
    if not constants:
        parts, keeps = [], []
        for index, (text, keep) in enumerate(cells):
            parts += [text, np.full((n, 1), ord("\n" if index == last else ","), np.uint8)]
            keeps += [keep, np.ones((n, 1), bool)]
        yield np.hstack(parts)[np.hstack(keeps)].tobytes()
        return
    # The constant fields are the same on a stretch of rows (those of one
    # run): on each stretch they are bytes of their own, set between the
    # rows' other fields a megabyte of rows at a time.
    held = np.zeros(n, np.int64)
    for bit, cell in enumerate(constants):
        held |= cell.rows.astype(np.int64) << bit
    starts = np.concatenate(([0], np.flatnonzero(np.diff(held)) + 1, [n]))
    for start, end in zip(starts[:-1], starts[1:]):
        pieces, bit = [], 0
        for index, cell in enumerate(cells):
            separator = b"\n" if index == last else b","
            if isinstance(cell, ConstantCell):
                pieces.append((cell.data if held[start] >> bit & 1 else b"") + separator)
                bit += 1
            else:
                pieces.append(cell)
                pieces.append(separator)
        constant_bytes = sum(len(piece) for piece in pieces if isinstance(piece, bytes))
        if constant_bytes > LONG_CONSTANTS:
            for row in range(start, end):
                for piece in pieces:
                    yield piece if isinstance(piece, bytes) else \
                        piece[0][row][piece[1][row]].tobytes()
            continue
        width = constant_bytes + sum(piece[0].shape[1] for piece in pieces
                                     if not isinstance(piece, bytes))
        step = max(1, JOINED_BYTES // width)
        for first in range(start, end, step):
            rows = slice(first, min(first + step, end))
            count = rows.stop - rows.start
            parts, keeps = [], []
            for piece in pieces:
                if isinstance(piece, bytes):
                    fixed = np.frombuffer(piece, np.uint8)
                    parts.append(np.broadcast_to(fixed, (count, len(fixed))))
                    keeps.append(np.ones((count, len(fixed)), bool))
                else:
                    parts.append(piece[0][rows])
                    keeps.append(piece[1][rows])
            yield np.hstack(parts)[np.hstack(keeps)].tobytes()


def write_csv(reader, naming, stream):
    places = getattr(naming, "places", None)
    header = HEADER
    if places is not None:
        import keptab.observed_place
        header += places.columns + (keptab.observed_place.SHORTFALL_COLUMN[0],)
    stream.write((",".join(header) + "\n").encode("ascii"))
    import keptab.background
    blocks = (block.detached() for block in reader.blocks())
    with keptab.background.workers(min(WORKERS, len(os.sched_getaffinity(0)))) as workers:
        for pieces, (rows, worst) in keptab.background.in_order(
                workers, lambda block: block_text(block, naming), blocks, AHEAD):
            for piece in pieces:
                stream.write(piece)
            if rows:
                counted, before = naming.shortfall
                naming.shortfall = (counted + rows, max(before, worst))


def error(message):
    keptab.cli.error(PROG, message)
    return 1


def main(argv):
    args = parse_arguments(argv)
    # Imported once the options are read: --help needs none of them.
    import keptab.bodies
    import keptab.files
    import keptab.sky
    missing = keptab.sky.missing_libraries()
    if missing:
        modules = " and ".join(module for module, _ in missing)
        one = len(missing) == 1
        return error("%s %s missing for %s, and the constellations and magnitudes need %s (on "
                     "Debian: apt-get install %s)"
                     % (modules, "is" if one else "are", sys.executable or "python3",
                        "it" if one else "them", " ".join(p for _, p in missing)))
    reader = keptab.table.TableReader(args.table, args.first_day, args.last_day,
                                      keep_records=True, block_lines=BLOCK_LINES)
    try:
        keptab.table.open_check(args.table)
        # The element file that names the rows is read too: never the output.
        elements = args.elements or keptab.bodies.default_elements_path(args.table)
        bodies, run, naming_note = None, None, None
        if args.elements or os.path.lexists(elements):
            # The runs must be known before the first row is written: a
            # pass over the table for them. A table that cannot be read is
            # left to the pass that writes, which stops at its first fault.
            try:
                runs = keptab.table.summary(args.table)
            except keptab.table.TableError:
                runs = None
            if runs is not None:
                bodies, run, naming_note = keptab.bodies.described_run(args.table,
                                                                       args.elements, runs)
        naming = Naming(bodies, run, args.magnitude)
        naming.places = observed_places(bodies)
        naming.shortfall = (0, 0.0)
        if args.output is None:
            write_csv(reader, naming, sys.stdout.buffer)
            sys.stdout.buffer.flush()
        else:
            keptab.files.replace_file(args.output,
                                      lambda stream: write_csv(reader, naming, stream),
                                      inputs=(args.table, elements))
    except keptab.table.TableError as failure:
        return error(failure)
    except keptab.files.FileError as failure:
        return error(failure)
    place_note = naming.places.note if naming.places is not None else None
    for note in (naming_note, place_note, reader.runs_note(args.table), reader.skip_warning()):
        if note:
            print("%s: %s" % (PROG, note), file=sys.stderr)
    if shortfall_warning(naming):
        keptab.cli.warn(PROG, shortfall_warning(naming))
    return 0

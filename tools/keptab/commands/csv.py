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
# A cell is an (n, width) byte matrix with a mask of the bytes it keeps;
# a row is its cells joined by commas. csv_cells gives the cells of a block,
# in HEADER order; a column is added by adding its cell there.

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


def constant_cell(text, n):
    """The same CSV field on n rows (quoted as CSV quotes, when needed)."""
    import numpy as np
    if any(c in text for c in ',"\r\n'):
        text = '"%s"' % text.replace('"', '""')
    data = text.encode("ascii", "replace")
    matrix = np.tile(np.frombuffer(data, np.uint8), (n, 1)) if data else np.zeros((n, 1), np.uint8)
    return matrix, matrix != 0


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
        if naming.run is None:
            cells.append(constant_cell("", n))
            continue
        name = constant_cell(getattr(naming.bodies, role).name, n)
        cells.append((name[0], name[1] & named[:, None]))
    return cells


def csv_cells(block, naming):
    import keptab.dates
    date, date_keep = keptab.dates.iso_date_bytes(block.column("day"))
    cells = [field_cell(block, "day"), (date, date_keep)]
    cells += [field_cell(block, name) for name in keptab.table.NAMES[1:]]
    cells.append(integer_cell(block.runs))
    return cells + sky_cells(block, naming)


def csv_rows(cells):
    """The CSV text of cells, one row per line."""
    import numpy as np
    n = len(cells[0][0])
    comma = np.full((n, 1), ord(","), np.uint8)
    parts, keeps = [], []
    for text, keep in cells:
        parts += [text, comma]
        keeps += [keep, np.ones((n, 1), bool)]
    parts[-1] = np.full((n, 1), ord("\n"), np.uint8)
    matrix = np.hstack(parts)
    return matrix[np.hstack(keeps)].tobytes()


def write_csv(reader, naming, stream):
    stream.write((",".join(HEADER) + "\n").encode("ascii"))
    for block in reader.blocks():
        stream.write(csv_rows(csv_cells(block, naming)))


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
                                      keep_records=True)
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
    for note in (naming_note, reader.runs_note(args.table), reader.skip_warning()):
        if note:
            print("%s: %s" % (PROG, note), file=sys.stderr)
    return 0

"""Reader for the NOVU.DAT tables that keptab writes.

Every line of the table is 104 characters followed by CR LF (a plain LF is
accepted too), ten fixed-point fields with nothing between them:

    day F12.2, ra_hours F12.6, dec_deg F12.6, ecl_lon_deg F12.6,
    ecl_lat_deg F12.6, sun_dist F11.6, obs_dist F11.6, elong_deg F8.3,
    phase_deg F8.3, illum_frac F6.3

A field that is all asterisks (its value did not fit) or that holds a
not-a-number or infinite value ("nan", "-nan", "inf", "-inf") carries no
usable number: the reader keeps it as None and counts it. Anything else
that is not a right-justified number with the field's decimals makes the
file malformed, and read_table raises TableError saying where.

keptab appends, so one file can hold several runs: a run starts at the
first line and wherever the day number does not grow (within a run each
day is one more than the last). The reader numbers the runs from 1.

keptab-plot, keptab-csv and keptab-check share this module: the runs every
tool speaks of are the ones numbered here.
"""

import re

# (name, width, decimals) of the ten fields, in line order.
FIELDS = (
    ("day", 12, 2),
    ("ra_hours", 12, 6),
    ("dec_deg", 12, 6),
    ("ecl_lon_deg", 12, 6),
    ("ecl_lat_deg", 12, 6),
    ("sun_dist", 11, 6),
    ("obs_dist", 11, 6),
    ("elong_deg", 8, 3),
    ("phase_deg", 8, 3),
    ("illum_frac", 6, 3),
)
NAMES = tuple(name for name, _, _ in FIELDS)
LINE_LENGTH = sum(width for _, width, _ in FIELDS)  # 104

_NOT_A_NUMBER = {"nan", "-nan", "inf", "-inf"}
_NUMBER = {decimals: re.compile(r" *-?[0-9]+\.[0-9]{%d}" % decimals)
           for decimals in {d for _, _, d in FIELDS}}


class TableError(Exception):
    """The table cannot be read: a missing file or a malformed line."""


class Table:
    """The rows of a table, as read.

    rows: one tuple per line, ten floats or None for a field that holds no
        number (asterisks or not-a-number text).
    texts: the same rows as the fields' text with the blanks removed, ""
        where the value is None.
    skipped: for each field name, how many of its fields were skipped.
    runs: the run number of each row, from 1.
    run_starts: the line number where each run of the file starts, the
        rows left out by a range of days included.
    """

    def __init__(self):
        self.rows = []
        self.texts = []
        self.runs = []
        self.run_starts = []
        self.skipped = {name: 0 for name in NAMES}

    def skipped_total(self):
        return sum(self.skipped.values())

    def skip_warning(self):
        """One line telling how many fields were skipped, or None."""
        total = self.skipped_total()
        if total == 0:
            return None
        where = ", ".join("%d in %s" % (count, name)
                          for name, count in self.skipped.items() if count)
        return ("warning: skipped %d field%s holding asterisks or not-a-number"
                " text (%s)" % (total, "" if total == 1 else "s", where))

    def runs_note(self, path):
        """One line saying that the file holds several runs, or None."""
        if len(self.run_starts) < 2:
            return None
        starts = self.run_starts[1:]
        return ("%s holds %d runs: the day number starts again at line%s %s"
                % (path, len(self.run_starts), "s" if len(starts) > 1 else "",
                   ", ".join(str(line) for line in starts)))

    def run_rows(self, run):
        """A Table of the rows of one run."""
        part = Table()
        part.run_starts = self.run_starts
        for row, texts, number in zip(self.rows, self.texts, self.runs):
            if number == run:
                part.rows.append(row)
                part.texts.append(texts)
                part.runs.append(number)
                for name, value in zip(NAMES, row):
                    if value is None:
                        part.skipped[name] += 1
        return part

    def column(self, name):
        index = NAMES.index(name)
        return [row[index] for row in self.rows]


def _parse_line(line, where):
    """Returns the ten values (None where skipped) and their texts."""
    if len(line) != LINE_LENGTH:
        hint = " (truncated?)" if len(line) < LINE_LENGTH else ""
        raise TableError("%s: %d characters where a line has %d%s"
                         % (where, len(line), LINE_LENGTH, hint))
    values = []
    texts = []
    start = 0
    for name, width, decimals in FIELDS:
        field = line[start:start + width]
        start += width
        text = field.strip(" ")
        if _NUMBER[decimals].fullmatch(field):
            values.append(float(text))
            texts.append(text)
        elif field == "*" * width or (text in _NOT_A_NUMBER and field == text.rjust(width)):
            values.append(None)
            texts.append("")
        else:
            raise TableError("%s: field %s (columns %d-%d) is not a number: %r"
                             % (where, name, start - width + 1, start, field))
    return tuple(values), tuple(texts)


def read_table(path, first_day=None, last_day=None):
    """Reads the table at path and returns a Table.

    first_day and last_day, when given, keep only the rows whose day lies
    between them, both included; a row without a readable day is then
    dropped. Skipped fields are counted in the kept rows only.
    Raises TableError for a file that cannot be read or a malformed line.
    """
    try:
        with open(path, "rb") as stream:
            data = stream.read()
    except OSError as error:
        raise TableError("cannot read %s: %s" % (path, error.strerror or error))
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError as error:
        line_number = data.count(b"\n", 0, error.start) + 1
        raise TableError("%s line %d: a byte that is not ASCII text"
                         % (path, line_number))
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()  # the line end of the last line
    table = Table()
    day_index = NAMES.index("day")
    previous_day = None
    for number, line in enumerate(lines, start=1):
        if line.endswith("\r"):
            line = line[:-1]
        row, texts = _parse_line(line, "%s line %d" % (path, number))
        day = row[day_index]
        if number == 1 or (day is not None and previous_day is not None
                           and day <= previous_day):
            table.run_starts.append(number)
        if day is not None:
            previous_day = day
        if first_day is not None or last_day is not None:
            if day is None:
                continue
            if first_day is not None and day < first_day:
                continue
            if last_day is not None and day > last_day:
                continue
        for name, value in zip(NAMES, row):
            if value is None:
                table.skipped[name] += 1
        table.rows.append(row)
        table.texts.append(texts)
        table.runs.append(len(table.run_starts))
    return table

"""Reader for the NOVU.DAT tables that keptab writes.

Every line of the table is 104 characters followed by CR LF (a plain LF is
accepted too), ten fixed-point fields with nothing between them:

    day F12.2, ra_hours F12.6, dec_deg F12.6, ecl_lon_deg F12.6,
    ecl_lat_deg F12.6, sun_dist F11.6, obs_dist F11.6, elong_deg F8.3,
    phase_deg F8.3, illum_frac F6.3

A field that is all asterisks (its value did not fit) or that holds a
not-a-number or infinite value ("nan", "-nan", "inf", "-inf") carries no
usable number: the reader gives NaN for it and counts it. Anything else
that is not a right-justified number with the field's decimals makes the
file malformed, and the reader raises TableError naming the first faulty
line.

The file is read once, front to back, in blocks of whole lines; each block
is a byte matrix of its lines, and every field is checked and converted
column by column with numpy. Memory is set by the block size and by the
columns a caller keeps, not by the table.

    read_table(path, first_day=None, last_day=None, columns=NAMES) -> Table
        every kept row at once: table.column("obs_dist") is a float64
        array, table.runs the run number of each row, table.run_starts
        the line numbers where the runs start.
    TableReader(path, ...).blocks() -> Block, Block, ...
        the same rows block by block, for tools that stream; the reader's
        line_count, run_starts, skipped, first_day and last_day hold for
        the whole file once the blocks are through.
    summary(path) -> TableReader that has read the file for its line
        count, first and last days and run starts only, every field
        checked as the full reader checks it.

A block reader examines the fields of the columns asked for, of the
columns the run rule needs and of those given as checked: in a block of
lines that each end in CR LF at their 106th byte, a stray byte in another
field goes unseen. A value is the correctly rounded binary64 of the
field's decimal text, as float() gives it.

Runs. keptab appends, so one file can hold several runs. A run starts at
the first line, wherever the day number does not grow, and wherever a line
does not continue the one before it by one day of motion: where, of the
three quantities the body's place on the sky (the arc between the two
lines' ecliptic longitude and latitude), its distance from the Sun and its
distance from the observer, at least two jump from the line before by
more than MOTION_FACTOR times the largest daily change of the two lines
before and the two after it, and by more than the quantity's MOTION_FLOOR.
Along an orbit the daily changes vary smoothly from one day to the next,
at perihelion too, and the two distances stay smooth through a close
approach, where only the place on the sky may swing round within a day.
Two bodies, or two observers, written one after the other jump at the seam
in two or three of them by far more. The reader numbers the runs from 1.

keptab-plot, keptab-csv and keptab-check share this module: the runs every
tool speaks of are the ones numbered here.
"""

import os
import stat
import sys
import time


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
RECORD_LENGTH = LINE_LENGTH + 2  # with CR LF
# First column (from 0) of each field.
START = {}
_at = 0
for _name, _width, _ in FIELDS:
    START[_name] = _at
    _at += _width
del _at, _name, _width
WIDTH = {name: width for name, width, _ in FIELDS}
DECIMALS = {name: decimals for name, _, decimals in FIELDS}

# Lines a block holds: about 3.5 MB of text.
BLOCK_LINES = 1 << 15

# The run rule's quantities: the place on the sky (degrees of arc between
# two lines, from ecliptic longitude and latitude) and the two distances
# (AU). A jump counts when it passes MOTION_FACTOR times the neighbouring
# daily changes and the floor, which keeps the rounding of the printed
# digits and a body nearly at rest from counting. Along the orbits of the
# examples, of comets of e 0.97 to 0.9992 and of a flyby at 0.0001 AU the
# ratio stays below 1.4 for the distances and below 6.4 for the sky; at a
# seam between two bodies it passes 29.
RUN_COLUMNS = ("day", "ecl_lon_deg", "ecl_lat_deg", "sun_dist", "obs_dist")
MOTION_FACTOR = 10.0
MOTION_FLOOR = {"sky": 0.5, "sun_dist": 0.01, "obs_dist": 0.01}
_NEIGHBOURS = 2

_SPACE, _MINUS, _POINT, _STAR, _LF, _CR = (ord(c) for c in " -.*\n\r")
_NOT_A_NUMBER = ("nan", "-nan", "inf", "-inf")


# The fields of a run's first line the pass keeps: the element file of a
# run is known by them (keptab.bodies).
FIRST_ROW = ("day", "sun_dist", "obs_dist")


class RunStart:
    """A run of a table: its number, first line, line count, and its first
    line's day and distances (NaN where the field holds no number)."""

    def __init__(self, number, first_line, line_count, day, sun_dist, obs_dist):
        self.number = number
        self.first_line = first_line
        self.line_count = line_count
        self.day = day
        self.sun_dist = sun_dist
        self.obs_dist = obs_dist


class TableError(Exception):
    """The table cannot be read: a missing file or a malformed line."""


def skip_warning(skipped):
    """One line telling how many fields of each column were skipped, or None."""
    total = sum(skipped.values())
    if total == 0:
        return None
    where = ", ".join("%d in %s" % (count, name) for name, count in skipped.items() if count)
    return ("warning: skipped %d field%s holding asterisks or not-a-number"
            " text (%s)" % (total, "" if total == 1 else "s", where))


def _runs_note(run_starts, path):
    if len(run_starts) < 2:
        return None
    starts = run_starts[1:]
    return ("%s holds %d runs: a new run starts at line%s %s"
            % (path, len(run_starts), "s" if len(starts) > 1 else "",
               ", ".join(str(line) for line in starts)))


class Block:
    """Consecutive kept rows of a table.

    lines: the line number of each row (int64).
    runs: the run number of each row, from 1 (int64).
    records: the rows' 104 characters as an (n, 104) uint8 matrix, when
        the reader was asked to keep them (keep_records), else None.
    column(name): the float64 values of a kept column, NaN where skipped.
    field_bytes(name): the (n, width) uint8 matrix of a field's text.
    usable(name): where the field holds a number (bool).
    """

    def __init__(self, lines, runs, columns, records):
        self.lines = lines
        self.runs = runs
        self.columns = columns
        self.records = records

    def __len__(self):
        return len(self.lines)

    def column(self, name):
        return self.columns[name]

    def field_bytes(self, name):
        start = START[name]
        return self.records[:, start:start + WIDTH[name]]

    def usable(self, name):
        import numpy as np
        return ~np.isnan(self.columns[name])

    def detached(self):
        """The block with its records copied out of the reader's buffer,
        which the next block's lines overwrite: for use after the reader
        has moved on."""
        records = None if self.records is None else self.records.copy()
        return Block(self.lines, self.runs, self.columns, records)


class Table:
    """Every kept row of a table at once (read_table).

    column(name): float64 array, NaN where the field holds asterisks or
        not-a-number text. lines: line number of each row. runs: run
        number of each row, from 1. run_starts: the line numbers where the
        file's runs start, rows left out by a range of days included.
    skipped: for each kept column, how many of its fields were skipped in
        the kept rows.
    """

    def __init__(self, columns, lines, runs, run_starts, skipped):
        self.columns = columns
        self.lines = lines
        self.runs = runs
        self.run_starts = run_starts
        self.skipped = skipped

    def __len__(self):
        return len(self.lines)

    def column(self, name):
        return self.columns[name]

    def skipped_total(self):
        return sum(self.skipped.values())

    def skip_warning(self):
        """One line telling how many fields were skipped, or None."""
        return skip_warning(self.skipped)

    def runs_note(self, path):
        """One line saying that the file holds several runs, or None."""
        return _runs_note(self.run_starts, path)


# --- converting fields --------------------------------------------------

_FORMS = {}
_CLASSES = []


def _classes():
    """The class of each byte: blank 0, minus 1, digit 2, point 3, other 4."""
    import numpy as np
    if not _CLASSES:
        classes = np.full(256, 4, np.uint8)
        classes[_SPACE] = 0
        classes[_MINUS] = 1
        classes[48:58] = 2
        classes[_POINT] = 3
        _CLASSES.append(classes)
    return _CLASSES[0]


def _forms(width, decimals):
    """What converts a field of this width: the place value of each byte
    (in units of the last decimal; 0 at the point), the base-8 weights that
    make a signature of a field's byte classes, the sorted signatures of
    the number forms (blanks, an optional minus, at least one digit, the
    point, the decimals' digits), for each form whether it has the minus
    and what its blanks and minus add to the weighted sum of the bytes, and
    the texts of a field that holds no number.

    All of it is exact in binary64: the digits make one integer below
    10^11, the weighted sum of the bytes stays below 2^53, and that integer
    over the exact 10^decimals rounds as float() rounds the decimal text."""
    import numpy as np
    key = (width, decimals)
    if key not in _FORMS:
        point = width - decimals - 1
        places = np.zeros(width)
        places[:point] = 10.0 ** np.arange(point - 1 + decimals, decimals - 1, -1)
        places[point + 1:] = 10.0 ** np.arange(decimals - 1, -1, -1)
        eights = 8.0 ** np.arange(width - 1, -1, -1)
        forms = []
        for blanks in range(point):
            for sign in (0, 1):
                if point - blanks - sign < 1:
                    continue
                classes = ([0] * blanks + [1] * sign + [2] * (point - blanks - sign) + [3]
                           + [2] * decimals)
                # The weighted bytes of a form less its digits' values.
                text = np.array([(_SPACE, _MINUS, 48, _POINT)[c] for c in classes], float)
                forms.append((float(eights @ classes), bool(sign), -float(places @ text)))
        forms.sort()
        texts = ["*" * width] + [text.rjust(width) for text in _NOT_A_NUMBER]
        none = np.frombuffer("".join(texts).encode("ascii"), np.uint8).reshape(len(texts), width)
        _FORMS[key] = (places, eights, np.array([f[0] for f in forms]),
                       np.array([f[1] for f in forms]), np.array([f[2] for f in forms]), none)
    return _FORMS[key]


def _field_values(field, decimals):
    """(values, usable, bad) of an (n, width) uint8 field matrix: the
    numbers (NaN where not usable), where the field holds a number, and
    where it is malformed."""
    import numpy as np
    n, width = field.shape
    places, eights, signatures, minus, offsets, none = _forms(width, decimals)
    columns = np.ascontiguousarray(field.T)  # a row per byte of the field
    signature = eights @ _classes()[columns].astype(np.float64)
    at = np.minimum(np.searchsorted(signatures, signature), len(signatures) - 1)
    number = signatures[at] == signature
    values = places @ columns.astype(np.float64)
    values += offsets[at]
    values /= 10.0 ** decimals
    np.negative(values, out=values, where=minus[at] & number)
    if number.all():
        return values, number, ~number
    values[~number] = np.nan
    others = np.flatnonzero(~number)
    special = np.zeros(n, bool)
    for pattern in none:
        special[others] |= (field[others] == pattern).all(axis=1)
    return values, number, ~(number | special)


# --- reading lines in blocks ----------------------------------------------

class TableReader:
    """Reads a table once, block by block.

    path: the table. first_day, last_day: keep only the rows whose day lies
    between them, both included (a row without a readable day is then
    dropped). columns: the columns to convert and keep. checked: columns
    whose fields are examined too, not kept. keep_records: keep
    each block's line text (Block.records). Iterate over blocks(); after
    it: line_count, run_starts, skipped (in the kept rows and columns),
    first_day and last_day (the first and last readable days of the file,
    None when there is none).
    """

    def __init__(self, path, first_day=None, last_day=None, columns=NAMES,
                 keep_records=False, block_lines=BLOCK_LINES, checked=()):
        self.path = path
        self.range = (first_day, last_day)
        self.columns = tuple(name for name in NAMES if name in columns)
        # Fields examined, and the table refused for, without being kept.
        self.checked = tuple(checked)
        self.keep_records = keep_records
        self.block_lines = max(int(block_lines), 8)
        self.line_count = 0
        self.run_starts = []
        # [day, sun_dist, obs_dist] of each run's first line; the day
        # counted back from the first readable one where it has none.
        self.run_first_rows = []
        self._counted = 0  # runs before this one have their day, or none to count
        self.skipped = {name: 0 for name in self.columns}
        self.first_day = None
        self.last_day = None

    def skip_warning(self):
        return skip_warning(self.skipped)

    def _count_back_days(self, lines, runs, days):
        """A run whose first line has no readable day takes the day that
        its first readable line counts back to, a day a line."""
        import numpy as np
        for index, row in enumerate(self.run_first_rows[self._counted:], self._counted):
            if row[0] == row[0]:  # not NaN
                if index == self._counted:
                    self._counted += 1
                continue
            mine = np.flatnonzero((runs == index + 1) & ~np.isnan(days))
            if len(mine):
                k = mine[0]
                row[0] = float(days[k]) - float(lines[k] - self.run_starts[index])
                if index == self._counted:
                    self._counted += 1

    def run_of_file(self, number):
        """What the pass found of run number (from 1) over the whole file,
        the days asked for aside: a RunStart."""
        starts = self.run_starts
        end = starts[number] if number < len(starts) else self.line_count + 1
        day, sun_dist, obs_dist = self.run_first_rows[number - 1]
        return RunStart(number, starts[number - 1], end - starts[number - 1], day, sun_dist,
                        obs_dist)

    def runs_note(self, path=None):
        return _runs_note(self.run_starts, self.path if path is None else path)

    def _fail(self, line, text):
        raise TableError("%s line %d: %s" % (self.path, line, text))

    # Raw lines, per block: the first line number and the lines up to the
    # first faulty one, as an (n, 104) uint8 matrix, with that fault (line
    # number, text) or None.
    def _raw_blocks(self, stream):
        """Per block of whole lines: the first line number, an (n, 104)
        uint8 matrix of the lines, a fault (line number, text) that ends
        the file after those lines, or None, and for a block of fixed
        106-byte records its bytes (else None). A block is taken as fixed
        records when a CR LF ends every 106th byte; a stray byte inside
        them shows in its field, and fields_or_fault then reads the block
        line by line.

        A last line without its line end in a file that grew while it was
        read, or that is longer now than what was read or grows within
        GROWTH_WAIT, is a line keptab is still writing (it writes in chunks that need not end at a line's
        end): it is left out, as not yet written, not taken for a fault."""
        import numpy as np
        size = self.block_lines * RECORD_LENGTH
        buffer = bytearray(size)
        view = memoryview(buffer)
        carry = b""
        line = 1
        size_at_open = _size(stream)
        read = 0
        while True:
            filled = 0
            while filled < size:
                got = stream.readinto(view[filled:])
                if not got:
                    break
                filled += got
            read += filled
            at_end = filled < size
            data = np.frombuffer(buffer, np.uint8, filled)
            if carry:
                data = np.concatenate((np.frombuffer(carry, np.uint8), data))
            n = len(data) // RECORD_LENGTH
            fixed = data[:n * RECORD_LENGTH].reshape(n, RECORD_LENGTH)
            if n and (fixed[:, -1] == _LF).all() and (fixed[:, LINE_LENGTH] == _CR).all():
                yield line, fixed[:, :LINE_LENGTH], None, fixed.reshape(-1)
                line += n
                data = data[n * RECORD_LENGTH:]
            ends = np.flatnonzero(data == _LF)
            if at_end and (len(ends) == 0 or ends[-1] != len(data) - 1) and len(data) \
                    and not _growing(stream, size_at_open, read):
                # The last line has no line end, and the file is not growing.
                ends = np.append(ends, len(data))
            used = min(int(ends[-1]) + 1, len(data)) if len(ends) else 0
            if len(ends):
                yield (line,) + self._lines_of(data[:used], ends, line) + (None,)
                line += len(ends)
            carry = bytes(data[used:])
            if at_end:
                return
            if len(carry) > RECORD_LENGTH + 1:
                self._long_line(carry, stream, line)

    def _lines_of(self, data, ends, line):
        """The (n, 104) matrix of the lines that end at ends (the index of
        each LF, or the data's length for a last line without one), up to
        the first line of a wrong length or with a byte beyond ASCII, and
        that fault or None."""
        import numpy as np
        n = len(ends)
        starts = np.empty(n, np.int64)
        starts[0] = 0
        starts[1:] = ends[:-1] + 1
        stops = ends.copy()
        has_cr = np.zeros(n, bool)
        inside = stops > starts
        has_cr[inside] = data[stops[inside] - 1] == _CR
        stops -= has_cr
        lengths = stops - starts
        wrong = np.flatnonzero(lengths != LINE_LENGTH)
        high = np.flatnonzero(data >= 128)
        fault = None
        if len(high):
            first_high = int(np.searchsorted(ends, high[0]))
            if not len(wrong) or first_high <= wrong[0]:
                fault = (first_high, "a byte that is not ASCII text")
        if len(wrong) and fault is None:
            i = int(wrong[0])
            length = int(lengths[i])
            fault = (i, "%d characters where a line has %d%s"
                     % (length, LINE_LENGTH, " (truncated?)" if length < LINE_LENGTH else ""))
        good = n if fault is None else fault[0]
        records = data[starts[:good, None] + np.arange(LINE_LENGTH)]
        return records, None if fault is None else (line + fault[0], fault[1])

    def _long_line(self, carry, stream, line):
        """A line longer than any table line: count it to its end without
        keeping it, then say what is wrong with it."""
        length = len(carry)
        high = max(carry) >= 128
        last = carry[-1:]
        while True:
            chunk = stream.read(1 << 20)
            if not chunk:
                break
            end = chunk.find(b"\n")
            part = chunk if end < 0 else chunk[:end]
            if part:
                high = high or max(part) >= 128
                last = part[-1:]
            length += len(part)
            if end >= 0:
                break
        if high:
            self._fail(line, "a byte that is not ASCII text")
        if last == b"\r":
            length -= 1
        self._fail(line, "%d characters where a line has %d" % (length, LINE_LENGTH))

    # Converted blocks, with the run rule.
    def blocks(self):
        """Yields the kept rows as Blocks, in file order."""
        import numpy as np
        wanted = self.columns
        parsed = tuple(name for name in NAMES
                       if name in wanted or name in RUN_COLUMNS or name in self.checked)
        previous_day = None
        window = None  # the rows of the run rule's reach: context, then pending
        decided = 0  # rows of the window already yielded (context)
        open_check(self.path)
        try:
            stream = open(self.path, "rb")
        except OSError as error:
            raise TableError("cannot read %s: %s" % (self.path, error.strerror or error))
        with stream:
            try:
                raw = self._raw_blocks(stream)
                for line, records, fault, fixed in raw:
                    values = self._fields_or_fault(records, fault, fixed, line, parsed)
                    n = len(records)
                    lines = np.arange(line, line + n, dtype=np.int64)
                    day = values["day"]
                    day_start, previous_day = _day_starts(day, previous_day, line == 1)
                    readable = np.flatnonzero(~np.isnan(day))
                    if len(readable):
                        if self.first_day is None:
                            self.first_day = float(day[readable[0]])
                        self.last_day = float(day[readable[-1]])
                    self.line_count = line + n - 1
                    part = {"lines": lines, "day_start": day_start, "values": values,
                            "records": records if self.keep_records else None}
                    window = part if window is None else _join(window, part)
                    # Rows whose following lines are all in hand.
                    ready = len(window["lines"]) - _NEIGHBOURS
                    if ready > decided:
                        yield from self._emit(window, decided, ready)
                        window, decided = _keep_tail(window, ready)
                if window is not None and len(window["lines"]) > decided:
                    yield from self._emit(window, decided, len(window["lines"]))
            except OSError as error:
                raise TableError("cannot read %s: %s" % (self.path, error.strerror or error))

    def _fields_or_fault(self, records, fault, fixed, line, parsed):
        """The parsed columns of a block's lines; raises TableError for the
        first faulty line of the block, if any."""
        import numpy as np
        if fault is not None and len(records) == 0:
            self._fail(*fault)
        values = {}
        faulty = np.zeros(len(records), bool)
        for name in parsed:
            start = START[name]
            field = records[:, start:start + WIDTH[name]]
            values[name], _, bad = _field_values(field, DECIMALS[name])
            faulty |= bad
        if faulty.any():
            if fixed is not None:
                # The block's bytes, line by line: which fault comes first.
                records, fault = self._lines_of(fixed, np.flatnonzero(fixed == _LF), line)
                return self._fields_or_fault(records, fault, None, line, parsed)
            self._first_bad_field(records, line, parsed, int(np.argmax(faulty)))
        if fault is not None:
            self._fail(*fault)
        return values

    def _first_bad_field(self, records, line, parsed, row):
        text = bytes(records[row]).decode("ascii")
        for name in parsed:
            start = START[name]
            field = records[row:row + 1, start:start + WIDTH[name]]
            if _field_values(field, DECIMALS[name])[2][0]:
                self._fail(line + row, "field %s (columns %d-%d) is not a number: %r"
                           % (name, start + 1, start + WIDTH[name],
                              text[start:start + WIDTH[name]]))

    def _emit(self, window, begin, end):
        """Decides the run starts of window rows begin..end-1 and yields
        the kept ones."""
        import numpy as np
        starts = window["day_start"][begin:end] | _motion_starts(window, begin, end)
        lines = window["lines"][begin:end]
        new = lines[starts]
        first_run = len(self.run_starts)
        self.run_starts.extend(int(x) for x in new)
        runs = first_run + np.cumsum(starts)
        values = window["values"]
        at = begin + np.flatnonzero(starts)
        self.run_first_rows.extend([list(row) for row in
                                    zip(*(values[name][at].tolist() for name in FIRST_ROW))])
        self._count_back_days(lines, runs, values["day"][begin:end])
        keep = slice(begin, end)
        first_day, last_day = self.range
        columns = {name: values[name][keep] for name in self.columns}
        records = window["records"][keep] if window["records"] is not None else None
        if first_day is not None or last_day is not None:
            day = values["day"][keep]
            inside = ~np.isnan(day)
            if first_day is not None:
                inside &= day >= first_day
            if last_day is not None:
                inside &= day <= last_day
            if not inside.all():
                lines, runs = lines[inside], runs[inside]
                columns = {name: v[inside] for name, v in columns.items()}
                records = records[inside] if records is not None else None
        for name, v in columns.items():
            self.skipped[name] += int(np.isnan(v).sum())
        if len(lines):
            yield Block(lines, runs.astype(np.int64), columns, records)


def _size(stream):
    try:
        return os.fstat(stream.fileno()).st_size
    except (OSError, ValueError):
        return 0


# How long a file whose last line is cut is watched for growth before the
# cut is taken for a fault: keptab writes its chunks without pauses.
GROWTH_WAIT = 0.1


def _growing(stream, size_at_open, read):
    """Whether the file being read grew while it was read, is longer now
    than what was read, or grows within GROWTH_WAIT."""
    if read > size_at_open or _size(stream) > read:
        return True
    until = time.monotonic() + GROWTH_WAIT
    while time.monotonic() < until:
        time.sleep(GROWTH_WAIT / 20)
        if _size(stream) > read:
            return True
    return False


def _day_starts(day, previous_day, first_block):
    """Where the day does not grow over the last readable day before it;
    the first line of the file starts a run. Returns the flags and the
    last readable day."""
    import numpy as np
    n = len(day)
    readable = ~np.isnan(day)
    # The last readable day before each line.
    index = np.where(readable, np.arange(n), -1)
    np.maximum.accumulate(index, out=index)
    before = np.empty(n)
    before[0] = np.nan if previous_day is None else previous_day
    last_before = index[:-1]
    before[1:] = np.where(last_before >= 0, day[np.maximum(last_before, 0)],
                          before[0])
    starts = readable & (day <= before)  # NaN compares false
    if first_block:
        starts[0] = True
    last = previous_day if index[-1] < 0 else float(day[index[-1]])
    return starts, last


def _join(a, b):
    import numpy as np
    out = {"lines": np.concatenate((a["lines"], b["lines"])),
           "day_start": np.concatenate((a["day_start"], b["day_start"])),
           "values": {k: np.concatenate((a["values"][k], b["values"][k])) for k in a["values"]},
           "records": None}
    if a["records"] is not None:
        out["records"] = np.concatenate((a["records"], b["records"]))
    return out


def _keep_tail(window, ready):
    """The window cut to the rows the next decisions need: up to
    _NEIGHBOURS + 1 decided rows before the undecided ones."""
    begin = max(ready - _NEIGHBOURS - 1, 0)
    out = {"lines": window["lines"][begin:].copy(),
           "day_start": window["day_start"][begin:].copy(),
           "values": {k: v[begin:].copy() for k, v in window["values"].items()},
           "records": None}
    if window["records"] is not None:
        out["records"] = window["records"][begin:].copy()
    return out, ready - begin


def _changes(values):
    """The change from the line before, for each line of the window and
    each quantity of the run rule: NaN for the first line and where a
    field is not usable."""
    import numpy as np
    lon = np.radians(values["ecl_lon_deg"])
    lat = np.radians(values["ecl_lat_deg"])
    changes = {}
    h = (np.sin((lat[1:] - lat[:-1]) / 2) ** 2
         + np.cos(lat[1:]) * np.cos(lat[:-1]) * np.sin((lon[1:] - lon[:-1]) / 2) ** 2)
    changes["sky"] = np.degrees(2 * np.arcsin(np.sqrt(np.clip(h, 0.0, 1.0))))
    for name in ("sun_dist", "obs_dist"):
        changes[name] = np.abs(np.diff(values[name]))
    return {k: np.concatenate(([np.nan], v)) for k, v in changes.items()}


def _motion_starts(window, begin, end):
    """Where rows begin..end-1 of the window jump far beyond the daily
    changes around them (see the module's note on runs)."""
    import numpy as np
    n = len(window["lines"])
    if n < 3:
        return np.zeros(end - begin, bool)
    changes = _changes(window["values"])
    valid_change = ~window["day_start"]
    rows = np.arange(begin, end)
    votes = np.zeros(end - begin, np.int8)
    for name, change in changes.items():
        change = np.where(valid_change, change, np.nan)
        # The largest change of the neighbouring lines, within the window.
        padded = np.concatenate((np.full(_NEIGHBOURS, np.nan), change,
                                 np.full(_NEIGHBOURS, np.nan)))
        around = np.full(end - begin, -np.inf)
        for shift in range(-_NEIGHBOURS, _NEIGHBOURS + 1):
            if shift:
                near = padded[rows + _NEIGHBOURS + shift]
                around = np.fmax(around, near)
        jump = change[rows]
        with np.errstate(invalid="ignore"):
            votes += ((jump > MOTION_FACTOR * around) & (jump > MOTION_FLOOR[name])
                      & np.isfinite(around))
    return votes >= 2


# --- whole tables ---------------------------------------------------------

def read_table(path, first_day=None, last_day=None, columns=NAMES):
    """Reads the table at path and returns a Table of the kept columns.

    first_day and last_day, when given, keep only the rows whose day lies
    between them, both included; a row without a readable day is then
    dropped. Skipped fields are counted in the kept rows only.
    Raises TableError for a file that cannot be read or a malformed line.
    """
    import numpy as np
    reader = TableReader(path, first_day, last_day, columns)
    parts = list(reader.blocks())
    names = reader.columns

    def joined(get, dtype):
        return np.concatenate([get(p) for p in parts]) if parts else np.empty(0, dtype)

    columns = {name: joined(lambda p, n=name: p.columns[n], np.float64) for name in names}
    return Table(columns, joined(lambda p: p.lines, np.int64), joined(lambda p: p.runs, np.int64),
                 reader.run_starts, dict(reader.skipped))


def summary(path):
    """Reads the table for its line count, first and last readable days
    and run starts alone; returns the TableReader that holds them. Every
    field is checked on the way (the same pass over each block's byte
    matrix), so a table that the full reader refuses raises TableError
    here too."""
    reader = TableReader(path, columns=(), checked=NAMES)
    for _ in reader.blocks():
        pass
    return reader


def line_count(path):
    """The number of lines of a table, 0 when there is none or it cannot be
    read: its size over RECORD_LENGTH when it ends in CR LF at a line's
    end, else its line ends counted (a plain LF, a cut last line). Needs
    no numpy."""
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            return 0
        with open(path, "rb") as stream:
            size = stream.seek(0, os.SEEK_END)
            if size % RECORD_LENGTH == 0 and size:
                stream.seek(size - 2)
                if stream.read(2) == b"\r\n":
                    return size // RECORD_LENGTH
            stream.seek(0)
            count, last = 0, b"\n"
            for block in iter(lambda: stream.read(1 << 20), b""):
                count += block.count(b"\n")
                last = block[-1:]
            return count + (last != b"\n")
    except OSError:
        return 0


def open_check(path):
    """Raises TableError unless path names a regular file (or does not
    exist): a FIFO, socket or device is refused before it is opened for
    reading: the tools read a table more than once, and an open would wait
    on a FIFO for a writer."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return
    if not (stat.S_ISREG(mode) or stat.S_ISDIR(mode)):
        raise TableError("%s is %s, not a regular file" % (path, kind_of(mode)))


def kind_of(mode):
    """A few words naming the kind of a file-system entry."""
    for test, words in ((stat.S_ISFIFO, "a FIFO"), (stat.S_ISSOCK, "a socket"),
                        (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                        (stat.S_ISDIR, "a directory"), (stat.S_ISREG, "a regular file")):
        if test(mode):
            return words
    return "not a regular file"

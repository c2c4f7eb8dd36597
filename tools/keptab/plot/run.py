"""The run drawn, as the first reading of the table finds it: its line
and day counts and skipped fields, and its rows while they are few
(HELD_ROWS), else what a LongRun keeps of them; and the readings again of
a long run, block by block."""

import numpy as np

import keptab.table
from keptab.plot.stream import LongRun

COLUMNS = keptab.table.NAMES
# Rows of a run drawn from its whole columns; a longer run is read block by
# block, keeping of it only what the picture shows.
HELD_ROWS = 200000


def drawable(columns):
    """The rows that have a day: the only ones that can be placed in time."""
    keep = np.isfinite(columns["day"])
    if keep.all():
        return columns
    return {name: values[keep] for name, values in columns.items()}


def read_run(table, first_day=None, last_day=None, run=None, held_rows=HELD_ROWS,
             block_lines=keptab.table.BLOCK_LINES):
    """Reads the table once: the reader (its runs), the rows of the run to
    draw (run, by default the last; a RunRows, None when it has none) and
    whether any row was kept. Raises keptab.table.TableError."""
    reader = keptab.table.TableReader(table, first_day, last_day, block_lines=block_lines)
    found = None
    kept = False
    for block in reader.blocks():
        kept = True
        runs = block.runs
        number = run if run is not None else int(runs[-1])
        keep = runs == number
        if not keep.any():
            continue
        if found is None or found.run != number:
            found = RunRows(number, held_rows)  # a later run: the one before is not drawn
        whole = bool(keep.all())
        part = {name: values if whole else values[keep] for name, values in block.columns.items()}
        found.add(part, block.lines if whole else block.lines[keep])
    if found is not None and found.long is not None:
        found.long.finish()
    return reader, found, kept


class RunRows:
    """What the first reading gathers of a run: its line and day counts, the
    skipped fields, and either its rows (while they are no more than
    held_rows) or a LongRun."""

    def __init__(self, run, held_rows=HELD_ROWS):
        self.run = run
        self.held_rows = held_rows
        self.rows = 0
        self.drawable = 0
        self.first_line = None
        self.first_raw_day = None
        self.readable = None  # (day, line) of the first readable day
        self.last_day = None
        self.skipped = {name: 0 for name in COLUMNS}
        self.parts = []
        self.long = None

    @property
    def first_day(self):
        day, line = self.readable
        return day + float(self.first_line - line)

    def add(self, part, lines):
        if self.first_line is None:
            self.first_line = int(lines[0])
            self.first_raw_day = float(part["day"][0])
        self.rows += len(lines)
        for name in COLUMNS:
            self.skipped[name] += int(np.count_nonzero(np.isnan(part[name])))
        readable = np.flatnonzero(np.isfinite(part["day"]))
        if len(readable):
            if self.readable is None:
                self.readable = (float(part["day"][readable[0]]), int(lines[readable[0]]))
            self.last_day = float(part["day"][readable[-1]])
        self.drawable += len(readable)
        if self.long is None:
            self.parts.append(part)
            if self.rows > self.held_rows:
                self.long = LongRun()
                for held in self.parts:
                    self.long.add(drawable(held))
                self.parts = None
        else:
            self.long.add(drawable(part))

    def columns(self):
        """The drawable rows of a run held whole."""
        if len(self.parts) == 1:
            return drawable(dict(self.parts[0]))
        return drawable({name: np.concatenate([part[name] for part in self.parts])
                         for name in COLUMNS})


def run_pieces(table, first_day, last_day, run, columns=COLUMNS,
               block_lines=keptab.table.BLOCK_LINES):
    """The drawable rows of run (its columns named), read again block by
    block. Raises keptab.table.TableError."""
    reader = keptab.table.TableReader(table, first_day, last_day, columns,
                                      block_lines=block_lines)
    for block in reader.blocks():
        keep = block.runs == run
        if keep.any():
            whole = bool(keep.all())
            yield drawable({name: values if whole else values[keep]
                            for name, values in block.columns.items()})

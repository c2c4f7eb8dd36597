"""End-to-end tests of keptab-csv: the Mars example's table as CSV, a
range of days into a file, skipped fields, plain line ends, and a table
of two runs. The expected values are read from the fixed columns here,
apart from the tools' own reader."""

import csv
import io
import os
import unittest

from tool_support import MarsTable, TwoRuns, run_tool

HEADER = ["day", "date", "ra_hours", "dec_deg", "ecl_lon_deg", "ecl_lat_deg",
          "sun_dist", "obs_dist", "elong_deg", "phase_deg", "illum_frac", "run"]
# First and last column of each field, counted from 1.
COLUMNS = [(1, 12), (13, 24), (25, 36), (37, 48), (49, 60),
           (61, 71), (72, 82), (83, 90), (91, 98), (99, 104)]

# A panel that holds a curve has well over this many strongly coloured
# pixels at 1400 x 1000; axes, grid and text are grey, and a legend's line
# samples alone stay far below it.
COLOURED_PIXELS_OF_A_CURVE = 800


def fields_of(line):
    return [line[first - 1:last] for first, last in COLUMNS]


class CsvTest(MarsTable):

    def read_csv(self, text):
        rows = list(csv.reader(io.StringIO(text)))
        self.assertEqual(rows[0], HEADER)
        return rows[1:]

    def test_every_value_equals_the_fixed_column_text(self):
        result = run_tool("keptab-csv", self.table)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        rows = self.read_csv(result.stdout)
        self.assertEqual(len(rows), 800)
        self.assertEqual(len(rows), len(self.lines))
        for line, row in zip(self.lines, rows):
            self.assertEqual(len(row), 12)
            self.assertEqual(row[-1], "1")
            for text, cell in zip(fields_of(line), row[:1] + row[2:-1]):
                self.assertEqual(float(cell), float(text), line)
        self.assertEqual(rows[0][1], "2000-01-01T12:00")
        self.assertEqual(rows[-1][1], "2002-03-10T12:00")

    def test_day_range_written_to_a_file(self):
        output = os.path.join(self.directory, "retrograde.csv")
        result = run_tool("keptab-csv", "--from", "2452041", "--to", "2452110.5",
                          "-o", output, self.table)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        with open(output, newline="") as stream:
            rows = self.read_csv(stream.read())
        days = [float(row[0]) for row in rows]
        self.assertEqual(days, [2452041.0 + i for i in range(70)])

    def test_skipped_fields_are_empty_cells_and_counted_once(self):
        path = self.fixture_with_skipped_fields()
        result = run_tool("keptab-csv", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = self.read_csv(result.stdout)
        self.assertEqual(rows[1][7], "")
        self.assertEqual(rows[2][2], "")
        self.assertEqual(sum(cell == "" for row in rows for cell in row), 2)
        self.assertEqual(float(rows[1][6]), float(fields_of(self.lines[1])[5]))
        warning = result.stderr.splitlines()
        self.assertEqual(len(warning), 1, result.stderr)
        self.assertIn("keptab-csv: warning: skipped 2 fields", warning[0])

    def test_plain_line_ends_read_like_cr_lf(self):
        path = self.write_fixture("lf.dat", self.lines[:5], end="\n")
        result = run_tool("keptab-csv", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(self.read_csv(result.stdout)), 5)



class TwoRunCsvTest(TwoRuns):
    """The CSV of a table holding two runs keeps both, numbered, and says
    so in one line."""

    def test_csv_keeps_both_runs(self):
        result = run_tool("keptab-csv", self.table)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.splitlines(),
                         ["keptab-csv: %s holds 2 runs: a new run starts at line 154"
                          % self.table])
        rows = list(csv.DictReader(io.StringIO(result.stdout)))
        self.assertEqual(len(rows), 193)
        self.assertEqual([row["run"] for row in rows], ["1"] * 153 + ["2"] * 40)
        self.assertEqual((rows[0]["date"], rows[152]["date"], rows[153]["date"]),
                         ("2025-08-01T00:00", "2025-12-31T00:00", "2025-09-01T00:00"))
        result = run_tool("keptab-csv", "--from", "2025-10-10", "--to", "MJD60960", self.table)
        rows = list(csv.DictReader(io.StringIO(result.stdout)))
        self.assertEqual([(row["date"], row["run"]) for row in rows],
                         [("2025-10-10T00:00", "1"), ("2025-10-11T00:00", "1"),
                          ("2025-10-12T00:00", "1"), ("2025-10-10T00:00", "2")])

    def test_a_repeated_day_starts_a_run(self):
        with open(self.table, newline="") as stream:
            first_line = stream.readline()
        path = self.write("twice.dat", first_line * 2)
        result = run_tool("keptab-csv", path)
        self.assertEqual([row["run"] for row in csv.DictReader(io.StringIO(result.stdout))],
                         ["1", "2"])
        self.assertIn("holds 2 runs", result.stderr)


if __name__ == "__main__":
    unittest.main()

"""End-to-end tests of keptab-csv: the Mars example's table as CSV, a
range of days into a file, skipped fields, plain line ends, and a table
of two runs. The expected values are read from the fixed columns here,
apart from the tools' own reader."""

import csv
import hashlib
import io
import os
import subprocess
import sys
import unittest

from tool_support import TOOLS, MarsTable, Scratch, TwoRuns, run_keptab, run_tool
import keptab_dates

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


# SHA-256 and size of the CSV of each example's table, as keptab-csv
# writes it (the same bytes as the csv module's writer gives).
EXAMPLE_CSV = {
    "ceres-2025": ("932cb8e198a43549ad88dfcbf69212569f1bd36b51b7b3a666db15b33da10d51", 16665),
    "encke-2023": ("e803e2d99b5ad36d832eb0c72678838147325afaab81cfe2b8da560df5793a7f", 16647),
    "halley-1986": ("bbb3bc2551f1e8b4dff124a12d6cc4ceb15a645ae15eb68bebb2f93e4f53af6b", 32717),
    "jupiter-from-earth": ("7b662085ffe243dba2783662b7a73b505bc3db2c2f5b8a381bfb43aefad969a5",
                           39070),
    "mars-from-earth": ("e8c650026fc773735d5b11cf49ec1cd441d06a6b9982f479e05c7de34670a6d5",
                        86660),
    "venus-from-earth": ("fbb842d4249614ab9e03218bcb42abfb1894cbb2f7fbc2cf9aad7ee240310b79",
                         78750),
}


class ExampleCsvTest(Scratch):
    """The CSV of every example's table, byte for byte, to standard output,
    into a file and through a pipe; and the same text the csv module
    writes from the fields' own text."""

    def test_examples(self):
        for name, (digest, size) in EXAMPLE_CSV.items():
            with self.subTest(example=name):
                directory = os.path.join(self.directory, name)
                os.mkdir(directory)
                lines = run_keptab(name, directory)
                result = subprocess.run([sys.executable, os.path.join(TOOLS, "keptab-csv")],
                                        cwd=directory, capture_output=True, timeout=120)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual((hashlib.sha256(result.stdout).hexdigest(),
                                  len(result.stdout)), (digest, size))
                written = os.path.join(directory, "out.csv")
                self.assertEqual(run_tool("keptab-csv", "-o", written,
                                          cwd=directory).returncode, 0)
                with open(written, "rb") as stream:
                    self.assertEqual(stream.read(), result.stdout)
                piped = subprocess.run(
                    "%s %s | cat" % (sys.executable, os.path.join(TOOLS, "keptab-csv")),
                    shell=True, cwd=directory, capture_output=True, timeout=120)
                self.assertEqual(piped.stdout, result.stdout)
                expected = io.StringIO()
                writer = csv.writer(expected, lineterminator="\n")
                writer.writerow(HEADER)
                for line in lines:
                    texts = [field.strip() for field in fields_of(line)]
                    writer.writerow([texts[0], keptab_dates.iso_date(float(texts[0]))]
                                    + texts[1:] + ["1"])
                self.assertEqual(result.stdout.decode("ascii"), expected.getvalue())


class FailureTest(MarsTable):
    """Every failure ends in one line and status 1 (2 for an option, after
    the usage), with no traceback, no output file and no temporary file."""

    def test_failures(self):
        missing = os.path.join(self.directory, "absent", "out.csv")
        cases = [
            ([os.path.join(self.directory, "absent.dat")], 1, "cannot read"),
            ([self.table, "-o", missing], 1, "cannot write %s: No such file" % missing),
            ([self.table, "-o", self.table], 1, "refusing to write over it"),
            ([self.table, "-o", self.directory], 1, "Is a directory"),
            ([self.table, "--from", "2025-02-30"], 2, "day 30 is not in month 2"),
            ([self.table, "--to", "1e11"], 2, "too far from any calendar date"),
            ([self.table, "--no-such-option"], 2, "unrecognized arguments"),
        ]
        if os.path.exists("/dev/full"):
            cases.append(([self.table, "-o", "/dev/full"], 1, "No space left on device"))
        before = sorted(os.listdir(self.directory))
        for args, status, message in cases:
            with self.subTest(args=args):
                result = run_tool("keptab-csv", *args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                last = result.stderr.splitlines()[-1]
                self.assertTrue(last.startswith("keptab-csv: error: "), result.stderr)
                self.assertIn(message, last)
                if status == 1:
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertEqual(sorted(os.listdir(self.directory)), before)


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

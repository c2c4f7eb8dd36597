"""End-to-end tests of keptab-plot and keptab-csv, of the installed tree and
of the manual.

Run by CTest with the interpreter that CMake found able to import
matplotlib, one test case class at a time:

    KEPTAB=build/keptab KEPTAB_SOURCE=. python3 tests/tools/test_tools.py CsvTest

The tables come from keptab itself, run on the Mars example; the expected
values are read from the fixed columns here, independently of the tools'
own reader.
"""

import csv
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

KEPTAB = os.environ.get("KEPTAB", "")
SOURCE = os.environ.get("KEPTAB_SOURCE", "")
TOOLS = os.path.join(SOURCE, "tools")
EXAMPLES = os.path.join(SOURCE, "examples")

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


def run_keptab(example, directory):
    """Runs keptab on an example's element file; returns the table's lines."""
    shutil.copy(os.path.join(EXAMPLES, example, "datos.dat"), directory)
    subprocess.run([KEPTAB], cwd=directory, check=True, timeout=60)
    with open(os.path.join(directory, "NOVU.DAT"), newline="") as stream:
        return stream.read().split("\r\n")[:-1]


def run_tool(tool, *args, cwd=None, program=None):
    command = [program] if program else [sys.executable, os.path.join(TOOLS, tool)]
    return subprocess.run(command + list(args), cwd=cwd, capture_output=True,
                          text=True, timeout=300)


def coloured_pixels_by_quadrant(path):
    """Counts the strongly coloured pixels of each quarter of a PNG, in the
    order upper left, upper right, lower left, lower right; also returns
    the picture's (height, width)."""
    import matplotlib.image
    pixels = matplotlib.image.imread(path)[:, :, :3]
    height, width = pixels.shape[:2]
    coloured = (pixels.max(axis=2) - pixels.min(axis=2)) > 0.25
    h, w = height // 2, width // 2
    quadrants = [coloured[:h, :w], coloured[:h, w:], coloured[h:, :w], coloured[h:, w:]]
    return [int(q.sum()) for q in quadrants], (height, width)


class ToolTestCase(unittest.TestCase):
    """Holds a scratch directory with the Mars example's table in it."""

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix="keptab-tools-")
        cls.lines = run_keptab("mars-from-earth", cls.directory)
        cls.table = os.path.join(cls.directory, "NOVU.DAT")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory)

    def write_fixture(self, name, lines, end="\r\n"):
        path = os.path.join(self.directory, name)
        with open(path, "w", newline="") as stream:
            stream.write("".join(line + end for line in lines))
        return path

    def fixture_with_skipped_fields(self):
        """Three rows of the Mars table, one field of asterisks in the
        second (obs_dist) and a not-a-number right ascension in the third."""
        rows = [list(self.lines[0]), list(self.lines[1]), list(self.lines[2])]
        rows[1][71:82] = "*" * 11
        rows[2][12:24] = "-nan".rjust(12)
        return self.write_fixture("skipped.dat", ["".join(row) for row in rows])


class CsvTest(ToolTestCase):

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


class PlotTest(ToolTestCase):

    def test_mars_picture_has_data_in_every_panel(self):
        output = os.path.join(self.directory, "mars.png")
        result = run_tool("keptab-plot", "-o", output, "-t", "Mars from the Earth",
                          self.table)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        counts, size = coloured_pixels_by_quadrant(output)
        self.assertEqual(size, (1000, 1400))
        for quadrant, count in zip(("sky track", "distances", "angles", "illumination"),
                                   counts):
            self.assertGreater(count, COLOURED_PIXELS_OF_A_CURVE, quadrant)

    def test_default_output_sits_next_to_the_table(self):
        result = run_tool("keptab-plot", "--from", "2452000", "--to", "2452200",
                          cwd=self.directory)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.directory, "NOVU.png")))

    def test_skipped_fields_leave_their_panels_empty(self):
        # Both bodies on the same orbit: every field but day, sun_dist and
        # obs_dist is not a number, so three panels have nothing to draw.
        lines = self.write_fixture("same.dat", [
            "  2451545.00        -nan        -nan        -nan        -nan"
            "   0.983307   0.000000     nan    -nan  -nan",
            "  2451546.00        -nan        -nan        -nan        -nan"
            "   0.983297   0.000000     nan    -nan  -nan"])
        output = os.path.join(self.directory, "same.png")
        result = run_tool("keptab-plot", "-o", output, lines)
        self.assertEqual(result.returncode, 0, result.stderr)
        warning = result.stderr.splitlines()
        self.assertEqual(len(warning), 1, result.stderr)
        self.assertIn("keptab-plot: warning: skipped 14 fields", warning[0])
        counts, _ = coloured_pixels_by_quadrant(output)
        self.assertGreater(counts[1], COLOURED_PIXELS_OF_A_CURVE)
        for empty in (counts[0], counts[2], counts[3]):
            self.assertLess(empty, COLOURED_PIXELS_OF_A_CURVE, counts)

    def test_help(self):
        result = run_tool("keptab-plot", "--help")
        self.assertEqual(result.returncode, 0)
        for option in ("--output", "--title", "--from", "--to"):
            self.assertIn(option, result.stdout)


class RejectTest(ToolTestCase):
    """Both tools refuse a table they cannot read, with their own message,
    a non-zero status and no traceback, and write no output."""

    def bad_tables(self):
        truncated = self.lines[:-1] + [self.lines[-1][:60]]
        garbled = list(self.lines[:3])
        garbled[1] = garbled[1][:24] + "   12.3x4567" + garbled[1][36:]
        shifted = list(self.lines[:3])
        shifted[2] = " " + shifted[2][:-1]
        return [
            ("missing file", os.path.join(self.directory, "absent.dat"),
             "No such file or directory"),
            ("truncated last line", self.write_fixture("truncated.dat", truncated),
             "line 800: 60 characters where a line has 104 (truncated?)"),
            ("letter in a field", self.write_fixture("garbled.dat", garbled),
             "line 2: field dec_deg (columns 25-36) is not a number"),
            ("columns shifted by one", self.write_fixture("shifted.dat", shifted),
             "line 3: field"),
            ("a directory", self.directory, "Is a directory"),
        ]

    def test_both_tools_reject_bad_tables(self):
        for tool in ("keptab-csv", "keptab-plot"):
            for case, path, message in self.bad_tables():
                with self.subTest(tool=tool, case=case):
                    output = os.path.join(self.directory, "out-%s" % tool)
                    result = run_tool(tool, "-o", output, path)
                    self.assertEqual(result.returncode, 1)
                    self.assertTrue(result.stderr.startswith("%s: error: " % tool),
                                    result.stderr)
                    self.assertIn(message, result.stderr)
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                    self.assertEqual(result.stdout, "")
                    self.assertFalse(os.path.exists(output))


class InstallTest(unittest.TestCase):
    """cmake --install lays out the program, the tools, their reader, the
    manual and the examples, and the installed tools run from there."""

    def test_installed_tree(self):
        build = os.environ["KEPTAB_BUILD_DIR"]
        prefix = tempfile.mkdtemp(prefix="keptab-install-")
        self.addCleanup(shutil.rmtree, prefix)
        subprocess.run([os.environ.get("CMAKE_COMMAND", "cmake"), "--install", build,
                        "--prefix", prefix], check=True, capture_output=True, timeout=120)
        expected = ["bin/keptab", "bin/keptab-plot", "bin/keptab-csv", "bin/keptab-elements",
                    "share/keptab/keptab_table.py", "share/keptab/keptab_dates.py",
                    "share/man/man1/keptab.1", "share/man/man1/keptab-elements.1",
                    "share/man/man1/keptab-plot.1", "share/man/man1/keptab-csv.1"]
        expected += ["share/doc/keptab/examples/%s/%s" % (example, name)
                     for example in ("mars-from-earth", "venus-from-earth",
                                     "jupiter-from-earth", "halley-1986", "ceres-2025",
                                     "encke-2023")
                     for name in ("datos.dat", "README.md")]
        for name in expected:
            self.assertTrue(os.path.isfile(os.path.join(prefix, name)), name)
        for program in ("bin/keptab", "bin/keptab-plot", "bin/keptab-csv",
                        "bin/keptab-elements"):
            self.assertTrue(os.access(os.path.join(prefix, program), os.X_OK), program)

        # Run the installed program on an installed example, then the
        # installed tools by their own first line, from another directory.
        work = os.path.join(prefix, "work")
        os.mkdir(work)
        shutil.copy(os.path.join(prefix, "share/doc/keptab/examples/venus-from-earth/datos.dat"),
                    work)
        subprocess.run([os.path.join(prefix, "bin/keptab")], cwd=work, check=True, timeout=60)
        result = run_tool(None, "--observed", "venus", "--observer", "earth", "--from",
                          "2000-01-01T12:00", "--days", "731", cwd=work,
                          program=os.path.join(prefix, "bin/keptab-elements"))
        self.assertEqual(result.returncode, 0, result.stderr)
        subprocess.run([os.path.join(prefix, "bin/keptab")], cwd=work, check=True, timeout=60)
        result = run_tool(None, "NOVU.DAT", cwd=work,
                          program=os.path.join(prefix, "bin/keptab-csv"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(result.stdout.splitlines()), 1 + 2 * 731)
        result = run_tool(None, "NOVU.DAT", cwd=work,
                          program=os.path.join(prefix, "bin/keptab-plot"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(work, "NOVU.png")))

        # The manual names the examples where this install put them.
        with open(os.path.join(prefix, "share/man/man1/keptab.1")) as stream:
            manual = stream.read().replace("\\-", "-")
        self.assertIn("cp %s/share/doc/keptab/examples/mars-from-earth/datos.dat ." % prefix,
                      manual)
        self.assertNotIn("@KEPTAB_", manual)


class ManualTest(unittest.TestCase):

    def test_manuals_format_without_warnings(self):
        # The pages as the build fills them in, every one that is installed.
        manuals = os.path.join(os.environ["KEPTAB_BUILD_DIR"], "doc")
        pages = sorted(name for name in os.listdir(manuals) if name.endswith(".1"))
        self.assertEqual(pages, ["keptab-check.1", "keptab-csv.1", "keptab-elements.1",
                                 "keptab-plot.1", "keptab.1"])
        for page in pages:
            with self.subTest(page=page):
                result = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z",
                                         os.path.join(manuals, page)],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual((result.returncode, result.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()

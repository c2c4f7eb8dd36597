"""End-to-end tests of keptab-csv: the Mars example's table as CSV, a
range of days into a file, skipped fields, plain line ends, and a table
of two runs. The expected values are read from the fixed columns here,
apart from the tools' own reader."""

import csv
import hashlib
import io
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from tool_support import (EXAMPLES, KEPTAB, TOOLS, MarsTable, Scratch, TwoRuns, run_keptab,
                          run_tool, without_place_note)
import keptab.dates
CERES_LINE = open(os.path.join(EXAMPLES, "ceres-2025", "ceres.mpcorb")).read().rstrip("\n")

try:
    import ephem
except ImportError:
    ephem = None

HEADER = ["day", "date", "ra_hours", "dec_deg", "ecl_lon_deg", "ecl_lat_deg",
          "sun_dist_au", "obs_dist_au", "elong_deg", "phase_deg", "illum_frac", "run",
          "ra_hms", "dec_dms", "constellation", "side", "mag", "observed", "observer"]
TABLE_FIELDS = 11  # day, date and the nine other fields of the table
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
        self.assertEqual(rows[0][:len(HEADER)], HEADER)
        return rows[1:]

    def test_every_value_equals_the_fixed_column_text(self):
        result = run_tool("keptab-csv", self.table)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(without_place_note(result.stderr), "")
        rows = self.read_csv(result.stdout)
        self.assertEqual(len(rows), 800)
        self.assertEqual(len(rows), len(self.lines))
        for line, row in zip(self.lines, rows):
            # and the geocentre's place and the Kepler shortfall
            self.assertEqual(len(row), len(HEADER) + 7)
            self.assertEqual(row[11], "1")
            for text, cell in zip(fields_of(line), row[:1] + row[2:TABLE_FIELDS]):
                self.assertEqual(float(cell), float(text), line)
        self.assertEqual(rows[0][1], "2000-01-01T12:00")
        self.assertEqual(rows[-1][1], "2002-03-10T12:00")

    def test_day_range_written_to_a_file(self):
        output = os.path.join(self.directory, "retrograde.csv")
        result = run_tool("keptab-csv", "--from", "2452041", "--to", "2452110.5",
                          "-o", output, self.table)
        self.assertEqual((result.returncode, result.stdout, without_place_note(result.stderr)),
                         (0, "", ""))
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
        self.assertEqual(sum(cell == "" for row in rows for cell in row[:TABLE_FIELDS]), 2)
        self.assertEqual(float(rows[1][6]), float(fields_of(self.lines[1])[5]))
        # The three rows are no run of the datos.dat beside them: one line
        # says so, and one the skipped fields.
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 2, result.stderr)
        self.assertTrue(lines[0].startswith("keptab-csv: bodies not named: "), lines[0])
        self.assertIn("keptab-csv: warning: skipped 2 fields", lines[1])

    def test_plain_line_ends_read_like_cr_lf(self):
        path = self.write_fixture("lf.dat", self.lines[:5], end="\n")
        result = run_tool("keptab-csv", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(self.read_csv(result.stdout)), 5)


# SHA-256 and size of the CSV of each example's table in the table's own
# columns (day, date, the nine fields, run; the distances named sun_dist
# and obs_dist), as keptab-csv writes them (the same bytes as the csv
# module's writer gives).
EXAMPLE_CSV = {
    "ceres-2025": ("124859390582f19918efdec993cb2d3bf63d2572216912135205e7b8a341717b", 16665),
    "encke-2023": ("e56e92ef9460bbecaa6ee251987f29ae819fe02bb9883dd6e0fc4c5016566159", 16647),
    "halley-1986": ("bbb3bc2551f1e8b4dff124a12d6cc4ceb15a645ae15eb68bebb2f93e4f53af6b", 32717),
    "jupiter-from-earth": ("7b662085ffe243dba2783662b7a73b505bc3db2c2f5b8a381bfb43aefad969a5",
                           39070),
    "mars-from-earth": ("e8c650026fc773735d5b11cf49ec1cd441d06a6b9982f479e05c7de34670a6d5",
                        86660),
    "venus-from-earth": ("fbb842d4249614ab9e03218bcb42abfb1894cbb2f7fbc2cf9aad7ee240310b79",
                         78750),
}


def table_columns(text):
    """The CSV's first twelve columns, the table's own, with the distances
    under their names without the unit; none of these cells holds a comma."""
    lines = text.split(b"\n")
    header = lines[0].replace(b"sun_dist_au", b"sun_dist").replace(b"obs_dist_au", b"obs_dist")
    return b"\n".join(b",".join(line.split(b",")[:12]) for line in [header] + lines[1:-1]) + b"\n"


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
                # Halley's comet near perihelion outruns keptab's Kepler solution.
                shortfall = (b"keptab-csv: warning: 208 rows of the named run stand more than "
                             b"1 arcsec" if name == "halley-1986" else b"")
                self.assertEqual((result.returncode,
                                  without_place_note(result.stderr)[:len(shortfall) or None]),
                                 (0, shortfall))
                table_part = table_columns(result.stdout)
                self.assertEqual((hashlib.sha256(table_part).hexdigest(), len(table_part)),
                                 (digest, size))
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
                writer.writerow(name.replace("_au", "") for name in HEADER[:12])
                for line in lines:
                    texts = [field.strip() for field in fields_of(line)]
                    writer.writerow([texts[0], keptab.dates.iso_date(float(texts[0]))]
                                    + texts[1:] + ["1"])
                self.assertEqual(table_part.decode("ascii"), expected.getvalue())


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

    def test_a_missing_sky_library_is_named_before_any_row(self):
        # Packages that fail to import, put ahead of the installed ones.
        stubs = tempfile.mkdtemp(prefix="keptab-csv-stubs-")
        self.addCleanup(shutil.rmtree, stubs)
        for module in ("skyfield", "erfa"):
            os.makedirs(os.path.join(stubs, module))
            with open(os.path.join(stubs, module, "__init__.py"), "w") as stream:
                stream.write("raise ImportError('no %s here')\n" % module)
        result = run_tool("keptab-csv", self.table, env=dict(os.environ, PYTHONPATH=stubs))
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertRegex(result.stderr, r"\Akeptab-csv: error: skyfield and erfa are missing "
                         r"for .+, and the constellations and magnitudes need them \(on "
                         r"Debian: apt-get install python3-skyfield python3-erfa\)\n\Z")


class MalformedPartWayTest(Scratch):
    """A line found malformed part way: standard output keeps the rows of
    the blocks read before the faulty one, an -o file stays as it was."""

    def test_rows_before_the_faulty_block(self):
        with open(os.path.join(EXAMPLES, "mars-from-earth", "datos.dat")) as stream:
            datos = stream.read().split("\n")
        datos[3] = "33000"
        self.write("datos.dat", "\n".join(datos))
        subprocess.run([KEPTAB], cwd=self.directory, check=True, timeout=60)
        with open(os.path.join(self.directory, "NOVU.DAT"), "rb") as stream:
            table = stream.read()
        old = self.write("out.csv", "old\n")
        # A block is 16384 lines; the faulty line is in the first or the
        # third (the first two written by threads of their own while the
        # third is read), and the second block's last two rows wait for
        # the lines after them.
        for faulty, rows in ((500, 0), (32800, 32766)):
            with self.subTest(faulty=faulty):
                at = (faulty - 1) * 106 + 50
                broken = self.write("broken.dat", table[:at] + b"x" + table[at + 1:], "wb")
                message = ("keptab-csv: error: %s line %d: field ecl_lat_deg (columns 49-60) "
                           "is not a number" % (broken, faulty))
                result = run_tool("keptab-csv", broken, "--elements", "")
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.startswith(message), result.stderr)
                self.assertEqual(len(result.stdout.splitlines()), 1 + rows)
                result = run_tool("keptab-csv", broken, "-o", old, "--elements", "")
                self.assertTrue(result.stderr.startswith(message), result.stderr)
                with open(old) as stream:
                    self.assertEqual(stream.read(), "old\n")


class TwoRunCsvTest(TwoRuns):
    """The CSV of a table holding two runs keeps both, numbered, and says
    so in one line."""

    def test_csv_keeps_both_runs(self):
        result = run_tool("keptab-csv", self.table)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(without_place_note(result.stderr).splitlines(),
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


class LongNamesTest(Scratch):
    """A name is written once for each row, never held once for each row:
    two names of 256 KiB over 2000 rows (1 GB of CSV) once took 5 GB."""

    def test_memory_is_not_set_by_the_names(self):
        import resource
        size, days = 1 << 18, 2000
        text = self.elements("--observed", "mars", "--observer", "earth", "--from",
                             "2026-11-01", "--days", str(days), "--planets", "mean")
        observed, observer = "=Mars, \"the red\"" + "r" * size, "Earth" + "h" * size
        text = text.replace("observed name: Mars\n", "observed name: %s\n" % observed)
        text = text.replace("observer name: Earth-Moon barycentre\n",
                            "observer name: %s\n" % observer)
        self.write("datos.dat", text)
        subprocess.run([KEPTAB], cwd=self.directory, check=True, timeout=60,
                       stdout=subprocess.DEVNULL)

        def address_space():  # a run that takes gigabytes stops, not the machine
            hard = resource.getrlimit(resource.RLIMIT_AS)[1]
            resource.setrlimit(resource.RLIMIT_AS, (3 << 30, hard))

        # The cap is the tool's: the helper it starts lifts it again, as a
        # sanitizer build's reserves terabytes of address space.
        helper = self.write("helper", '#!/bin/sh\nulimit -S -v unlimited\nexec "%s" "$@"\n'
                            % os.environ["KEPTAB_READ_ELEMENTS"])
        os.chmod(helper, 0o755)
        tool = subprocess.Popen([sys.executable, os.path.join(TOOLS, "keptab-csv")],
                                cwd=self.directory, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, preexec_fn=address_space,
                                env=dict(os.environ, KEPTAB_READ_ELEMENTS=helper))
        first, ends, size_read = b"", 0, 0
        while True:
            chunk = tool.stdout.read(1 << 20)
            if not chunk:
                break
            if len(first) < 4 * size:
                first += chunk
            ends += chunk.count(b"\n")
            size_read += len(chunk)
        _, status, usage = os.wait4(tool.pid, 0)
        tool.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(tool.returncode, 0)
        self.assertEqual(ends, days + 1)
        row = first.split(b"\n")[1]
        self.assertIn(b',"\'=Mars, ""the red""%s",%s,' % (b"r" * size, observer.encode()), row,
                      row[:200])
        self.assertLess(usage.ru_maxrss, 400 << 10)  # kilobytes


class HostileNamesTest(Scratch):
    """Names that a spreadsheet would take for formulas, and control
    characters that a terminal would obey, reach no cell as they are."""

    @classmethod
    def setUpClass(cls):
        cls.table_directory = tempfile.mkdtemp(prefix="keptab-csv-names-")
        result = run_tool("keptab-elements", "--observed", "mars", "--observer", "earth",
                          "--from", "2026-11-01", "--days", "20", "--planets", "mean",
                          "-o", "datos.dat", cwd=cls.table_directory)
        assert result.returncode == 0, result.stderr
        subprocess.run([KEPTAB], cwd=cls.table_directory, check=True, timeout=60,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(cls.table_directory, "datos.dat"), encoding="latin-1") as f:
            cls.mars = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.table_directory)

    def csv_of(self, observed, observer="Earth"):
        text = self.mars.replace("observed name: Mars\n", "observed name: %s\n" % observed)
        text = text.replace("observer name: Earth-Moon barycentre\n",
                            "observer name: %s\n" % observer)
        elements = self.write("named.dat", text.encode("latin-1"), "wb")
        result = subprocess.run([sys.executable, os.path.join(TOOLS, "keptab-csv"),
                                 os.path.join(self.table_directory, "NOVU.DAT"),
                                 "--elements", elements], capture_output=True, timeout=60)
        # The line on the centre names the body too, its control characters escaped.
        self.assertNotIn(b"\x1b", result.stderr)
        self.assertEqual((result.returncode, without_place_note(result.stderr)), (0, b""))
        return result.stdout

    def test_formulas_and_control_characters(self):
        cases = [  # name in the block, the row's last two cells as written
            ('=HYPERLINK("http://e.x","Mars")', b'"\'=HYPERLINK(""http://e.x"",""Mars"")",Earth'),
            ("+1+2", b'"\'+1+2",Earth'), ("-2+3", b'"\'-2+3",Earth'),
            ("@SUM(A1:A9)", b'"\'@SUM(A1:A9)",Earth'),
            ("\x1b]0;owned\x07Mars\x1b[2J", b"\\x1b]0;owned\\x07Mars\\x1b[2J,Earth"),
            ("a\x0b\x0c\x1c\x1d\x1e\x85\x9b\x7fb", b"a\\x0b\\x0c\\x1c\\x1d\\x1e"
             b"\\x85\\x9b\\x7fb,Earth"),
            # As before: a name with a comma quoted, one with a = inside kept.
            ("Mars, the red", b'"Mars, the red",Earth'), ("a=b", b"a=b,Earth"),
        ]
        for name, cells in cases:
            with self.subTest(name=name):
                rows = self.csv_of(name).split(b"\n")
                self.assertEqual(len(rows), 22)
                for row in rows[1:-1]:
                    # The names, then the place columns.
                    self.assertIn(b"," + cells + b",", row)
                    self.assertNotRegex(row, rb"[\x00-\x09\x0b-\x1f\x7f-\x9f]")
        # The observer too; numbers and the declination's sign stay.
        rows = self.csv_of("Mars", "-Earth").decode("ascii").split("\n")
        self.assertIn(",Mars,\"'-Earth\",", rows[1])
        header, fields = list(csv.reader(rows[:2]))
        observer = header.index("observer")
        self.assertEqual(fields[observer - 1:observer + 1], ["Mars", "'-Earth"])
        self.assertNotIn("'", "".join(fields[:observer] + fields[observer + 1:]))

    def test_cells_of_text(self):
        import keptab.shown
        # The block's values lose their leading blanks: a tab or CR that
        # begins a name reaches no cell from it, but is neutralised too.
        for text, cell in (("\tx", "\"'\\x09x\""), ("\r=1", "\"'\\x0d=1\""),
                           ('="a"', '"\'=""a"""'), ("\x9b2J", "\\x9b2J"), ("", ""),
                           ("(1) Ceres", "(1) Ceres"),
                           ("C/2020 F3 (NEOWISE)", "C/2020 F3 (NEOWISE)")):
            self.assertEqual(keptab.shown.spreadsheet_text(text), cell, repr(text))

    def test_a_formula_from_a_minor_planet_line(self):
        # The readable name, columns 167-194 of the line.
        line = CERES_LINE[:166] + '=HYPERLINK("http://e.x")'.ljust(28) + CERES_LINE[194:]
        mpcorb = self.write("hostile.mpcorb", line + "\n")
        result = run_tool("keptab-elements", "--observed", "mpcorb:%s:00001" % mpcorb,
                          "--observer", "earth", "--from", "2025-08-01", "--days", "10",
                          "--planets", "mean", cwd=self.directory)
        self.assertEqual(result.returncode, 0, result.stderr)
        subprocess.run([KEPTAB], cwd=self.directory, check=True, timeout=60,
                       stdout=subprocess.DEVNULL)
        result = run_tool("keptab-csv", cwd=self.directory)
        self.assertEqual((result.returncode, without_place_note(result.stderr)), (0, ""))
        rows = list(csv.DictReader(io.StringIO(result.stdout)))
        self.assertEqual({row["observed"] for row in rows}, {"'=HYPERLINK(\"http://e.x\")"})


class SkyTest(Scratch):
    """The sky columns and the names, on tables keptab wrote from files
    keptab-elements wrote: checked against PyEphem and the published H-G
    formula, computed here."""

    def keptab_in(self, example):
        directory = os.path.join(self.directory, example)
        os.mkdir(directory)
        for name in os.listdir(os.path.join(EXAMPLES, example)):
            shutil.copy(os.path.join(EXAMPLES, example, name), directory)
        subprocess.run([KEPTAB], cwd=directory, check=True, timeout=60)
        return os.path.join(directory, "NOVU.DAT")

    def rows(self, *args):
        result = run_tool("keptab-csv", *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        return (list(csv.DictReader(io.StringIO(result.stdout))),
                without_place_note(result.stderr))

    def test_ceres_named_and_its_magnitude_at_opposition(self):
        rows, stderr = self.rows(self.keptab_in("ceres-2025"))
        self.assertEqual(stderr, "")
        self.assertEqual({(row["observed"], row["observer"]) for row in rows},
                         {("(1) Ceres", "Earth-Moon barycentre")})
        # The opposition: the row of greatest elongation (2025-10-03).
        row = max(rows, key=lambda row: float(row["elong_deg"]))
        self.assertEqual(row["date"], "2025-10-03T00:00")
        # IAU H-G (Bowell et al. 1989) with H 3.34 and G 0.12 from the
        # minor-planet line, on the row's distances and phase angle.
        r, delta = float(row["sun_dist_au"]), float(row["obs_dist_au"])
        tan_half = math.tan(math.radians(float(row["phase_deg"])) / 2.0)
        phi1 = math.exp(-3.33 * tan_half ** 0.63)
        phi2 = math.exp(-1.87 * tan_half ** 1.22)
        expected = 3.34 + 5.0 * math.log10(r * delta) - 2.5 * math.log10(0.88 * phi1 + 0.12 * phi2)
        self.assertLess(abs(float(row["mag"]) - expected), 0.05, (row["mag"], expected))
        self.assertEqual((row["constellation"], row["side"]), ("Cet", "east"))
        # West of the Sun before the opposition, east after it.
        sides = [row["side"] for row in rows]
        turn = sides.index("east")
        self.assertEqual(sides, ["west"] * turn + ["east"] * (len(rows) - turn))
        self.assertLess(abs(rows.index(row) - turn), 2)

    @unittest.skipIf(ephem is None, "python3-ephem is not installed")
    def test_constellations_and_sexagesimal_against_pyephem(self):
        # Mars over 800 days crosses a dozen constellations; each row's
        # abbreviation is PyEphem's for the row's own right ascension and
        # declination (J2000), which PyEphem precesses to 1875 itself.
        rows, _ = self.rows(self.keptab_in("mars-from-earth"))
        crossed = set()
        for row in rows:
            ra, dec = float(row["ra_hours"]), float(row["dec_deg"])
            name = ephem.constellation((math.radians(ra * 15.0), math.radians(dec)),
                                       epoch=ephem.J2000)[0]
            self.assertEqual(row["constellation"], "Ser" if name in ("Se1", "Se2") else name,
                             row["date"])
            crossed.add(name)
            h, m, s = row["ra_hms"].rstrip("s").replace("h", " ").replace("m", " ").split()
            self.assertLess(abs(int(h) + int(m) / 60 + float(s) / 3600 - ra) * 3600, 0.0051)
        self.assertGreater(len(crossed), 8)

    def test_names_only_on_the_run_the_file_describes(self):
        table = self.keptab_in("mars-from-earth")
        directory = os.path.dirname(table)
        # A Venus run after the Mars one, from a file that names it.
        result = run_tool("keptab-elements", "--observed", "venus", "--observer", "earth",
                          "--from", "2026-11-01", "--days", "30", cwd=directory)
        self.assertEqual(result.returncode, 0, result.stderr)
        subprocess.run([KEPTAB], cwd=directory, check=True, timeout=60)
        rows, stderr = self.rows(table)
        self.assertEqual(stderr, "keptab-csv: %s holds 2 runs: a new run starts at line 801\n"
                         % table)
        names = [(row["run"], row["observed"], row["observer"]) for row in rows]
        self.assertEqual(names, [("1", "", "")] * 800 + [("2", "Venus", "Earth-Moon barycentre")]
                         * 30)
        self.assertTrue(all(row["mag"] == "" and row["side"] == "" for row in rows[:800]))
        self.assertTrue(all(-5.0 < float(row["mag"]) < -3.0 for row in rows[800:]))
        # The Mars file describes the first run, not the last: one line,
        # no names.
        rows, stderr = self.rows(table, "--elements",
                                 os.path.join(EXAMPLES, "mars-from-earth", "datos.dat"))
        self.assertEqual(stderr.splitlines()[0],
                         "keptab-csv: bodies not named: %s describes 800 days from 2451545.00; "
                         "the table's last run has 30 from 2461345.50"
                         % os.path.join(EXAMPLES, "mars-from-earth", "datos.dat"))
        self.assertEqual({row["observed"] for row in rows}, {""})
        # --magnitude serves a table of hand-written elements: every row.
        rows, _ = self.rows(table, "--elements", os.path.join(directory, "none"),
                            "--magnitude", "H=3.34,G=0.12")
        self.assertTrue(all(row["mag"] for row in rows))
        self.assertEqual({row["side"] for row in rows}, {""})

    def test_a_file_of_the_runs_days_and_other_bodies_names_nothing(self):
        # keptab run on one file, then another written for the same days
        # and not run: the rows are not the second file's bodies.
        neowise = "q=0.2946,e=0.999178,tp=2020-07-03T16:19,incl=128.94,argperi=37.28,node=61.01"
        cases = [
            ("another body", ("mars", "earth"), ("venus", "earth"), "2026-11-01",
             "its observed body is 0.723194 AU from the Sun, the table's row 1.594335 AU"),
            ("the observer swapped", ("mars", "earth"), ("earth", "mars"), "2026-11-01",
             "its observed body is 0.992691 AU from the Sun, the table's row 1.594335 AU"),
            ("another observer", ("mars", "earth"), ("mars", "venus"), "2026-11-01",
             "its observed body is 1.352226 AU from the observer, the table's row 1.432563 AU"),
            # keptab's own rows, 66 degrees off the ellipse: named all the same.
            ("the same comet", (neowise, "earth"), (neowise, "earth"), "2020-06-01", None),
        ]
        for case, ran, written, first, words in cases:
            with self.subTest(case):
                directory = os.path.join(self.directory, case.replace(" ", "-"))
                os.mkdir(directory)
                for (observed, observer), run in ((ran, True), (written, False)):
                    result = run_tool("keptab-elements", "--observed", observed, "--observer",
                                      observer, "--from", first, "--days", "30", cwd=directory)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    if run:
                        subprocess.run([KEPTAB], cwd=directory, check=True, timeout=60)
                rows, stderr = self.rows(os.path.join(directory, "NOVU.DAT"))
                if words is None:
                    self.assertTrue(stderr.startswith(
                        "keptab-csv: warning: 30 rows of the named run stand more than 1 arcsec"))
                    self.assertEqual(len(stderr.splitlines()), 1)
                    self.assertEqual(rows[0]["observed"], "named elements")
                    continue
                day = keptab.dates.parse_day(first)
                self.assertEqual(stderr,
                                 "keptab-csv: bodies not named: %s has the run's days but other "
                                 "bodies: on day %.2f (%sT00:00) %s; has keptab run on the file "
                                 "since it was written?\n"
                                 % (os.path.join(directory, "datos.dat"), day, first, words))
                self.assertEqual({(row["observed"], row["mag"], row["side"]) for row in rows},
                                 {("", "", "")})

    def test_a_wrong_magnitude_is_refused(self):
        result = run_tool("keptab-csv", "--magnitude", "H=1,G=x", self.keptab_in("ceres-2025"))
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.splitlines()[-1],
                         "keptab-csv: error: argument --magnitude: G=x: not a number")
        self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()

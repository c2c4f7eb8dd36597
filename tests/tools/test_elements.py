"""Tests of keptab-elements, of the calendar the tools share, and of
keptab-csv and keptab-plot on a table that holds two runs.

Run by CTest one test case class at a time:

    KEPTAB=build/keptab KEPTAB_SOURCE=. python3 tests/tools/test_elements.py SourceTest

The tools run as subprocesses. The Ceres run is checked against a
two-body computation written here with numpy, Kepler's equation solved by
Newton's method, independently of keptab's own arithmetic.
"""

import csv
import io
import math
import os
import random
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

KEPTAB = os.environ.get("KEPTAB", "")
SOURCE = os.environ.get("KEPTAB_SOURCE", "")
TOOLS = os.path.join(SOURCE, "tools")
EXAMPLES = os.path.join(SOURCE, "examples")
sys.path.insert(0, TOOLS)
sys.dont_write_bytecode = True

import keptab_dates  # noqa: E402

try:
    import numpy as np
except ImportError:
    np = None

CERES_LINE = open(os.path.join(EXAMPLES, "ceres-2025", "ceres.mpcorb")).read().rstrip("\n")
ENCKE_LINE = open(os.path.join(EXAMPLES, "encke-2023", "encke.comet")).read().rstrip("\n")
# Element text as an ephemeris service prints an osculating record.
ELEMENT_TEXT = """\
$$SOE
2460800.500000000 = A.D. 2025-May-05 00:00:00.0000 TDB
 EC= 7.950000000000000E-02 QR= 2.545735200000000E+00 IN= 1.058680000000000E+01
 OM= 8.024890000000000E+01 W = 7.329400000000000E+01 Tp=  2459921.123456789
 N = 2.142989400000000E-01 MA= 1.887000000000000E+02 TA= 1.853000000000000E+02
 A = 2.765600000000000E+00 AD= 2.985464800000000E+00 PR= 1.679900000000000E+03
$$EOE
"""
# The Earth-Moon barycentre of the planet table: values, rates per century.
EARTH = ((1.00000261, 0.01671123, -0.00001531, 100.46457166, 102.93768193, 0.0),
         (0.00000562, -0.00004392, -0.01294668, 35999.37244981, 0.32327364, 0.0), 328900.56)
MARS = ((1.52371034, 0.09339410, 1.84969142, -4.55343205, -23.94362959, 49.55953891),
        (0.00001847, 0.00007882, -0.00813131, 19140.30268499, 0.44441088, -0.29257343),
        3098708.0)


def run_tool(tool, *args, cwd=None):
    return subprocess.run([sys.executable, os.path.join(TOOLS, tool)] + list(args), cwd=cwd,
                          capture_output=True, text=True, timeout=300)


def datos_values(text):
    """The 18 values of the four lines keptab reads: two lists of eight,
    the first day and the day count."""
    lines = text.split("\n")
    bodies = [[float(v) for v in line.split()[:8]] for line in lines[:2]]
    return bodies[0], bodies[1], float(lines[2].split()[0]), int(lines[3].split()[0])


def planet_formula(planet, jd):
    """The table's elements for a day, as the issue writes the formula."""
    base, rate, ratio = planet
    t = (jd - 2451545.0) / 36525.0
    a, e, incl, mean_lon, peri_lon, node = (v + r * t for v, r in zip(base, rate))
    return [a, e, incl, (peri_lon - node) % 360.0, node, (mean_lon - peri_lon) % 360.0, jd,
            1.0 / ratio]


class Scratch(unittest.TestCase):

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="keptab-elements-")
        self.addCleanup(shutil.rmtree, self.directory)

    def write(self, name, text):
        path = os.path.join(self.directory, name)
        with open(path, "w") as stream:
            stream.write(text)
        return path

    def elements(self, *args):
        result = run_tool("keptab-elements", *args, "-o", "-", cwd=self.directory)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        return result.stdout


class DatesTest(unittest.TestCase):

    def test_anchors(self):
        for jd, text in ((2451545.0, "2000-01-01T12:00"), (2299160.5, "1582-10-15T00:00"),
                         (2299159.5, "1582-10-04T00:00"), (0.0, "-4712-01-01T12:00")):
            with self.subTest(jd=jd):
                self.assertEqual(keptab_dates.iso_date(jd), text)
                self.assertEqual(keptab_dates.parse_day(text), jd)

    def test_forms_of_a_day(self):
        for text in ("2025-10-02", "2025-10-02T00:00", "2460950.5", "JD2460950.5",
                     "MJD60950"):
            self.assertEqual(keptab_dates.parse_day(text), 2460950.5, text)
        self.assertEqual(keptab_dates.parse_day("2025-10-02T06:00"), 2460950.75)
        for text in ("1582-10-10", "2025-02-29", "2025-13-01", "02.10.2025", "nan", "1e308"):
            with self.assertRaises(keptab_dates.DateError, msg=text):
                keptab_dates.parse_day(text)

    def test_random_days_round_trip_and_follow_each_other(self):
        generator = random.Random(10)
        for _ in range(20000):
            jd = generator.randint(-2000000, 5000000) + 0.5 + generator.randint(0, 1439) / 1440.0
            year, month, day, hour, minute = keptab_dates.jd_to_calendar(jd)
            back = keptab_dates.calendar_to_jd(year, month, day, hour, minute)
            self.assertLess(abs(back - jd), 1e-6, (jd, year, month, day))
            following = keptab_dates.jd_to_calendar(math.floor(jd - 0.5) + 1.5)[:3]
            self.assertIn(following, (
                (year, month, day + 1), (year, month + 1, 1), (year + 1, 1, 1),
                (1582, 10, 15)), jd)


class SourceTest(Scratch):
    """Each kind of SOURCE on one line gives the expected elements, written
    so that they read back exactly, and keptab reads the file."""

    def test_each_source_format(self):
        mpcorb = self.write("ceres.txt", "header line of the export\n" + CERES_LINE + "\n")
        comet = self.write("comets.txt", ENCKE_LINE + "\n")
        text = self.write("ceres-elements.txt", ELEMENT_TEXT)
        ceres = [2.7656, 0.0795, 10.5868, 73.294, 80.2489, 188.7, 2460800.5, 0.0]
        encke = [0.3393 / (1.0 - 0.8471), 0.8471, 11.35, 187.03, 334.19, 0.0,
                 2460239.5 + (22.7 - 22.0), 0.0]
        cases = [
            ("mpcorb:%s:ceres" % mpcorb, ceres, "(1) Ceres"),
            ("mpcorb:%s:00001" % mpcorb, ceres, "(1) Ceres"),
            ("comet:%s:2P/Encke" % comet, encke, "2P/Encke"),
            ("comet:%s:encke" % comet, encke, "2P/Encke"),
            ("elements:%s" % text, ceres, "ceres-elements.txt"),
            ("a=2.7656,e=0.0795,incl=10.5868,argperi=73.294,node=80.2489,m0=188.7,"
             "epoch=2025-05-05", ceres, "named elements"),
            ("q=0.3393,e=0.8471,incl=11.35,argperi=187.03,node=334.19,tp=2460240.2,"
             "mass=1e-12", encke[:6] + [2460240.2, 1e-12], "named elements"),
        ]
        for source, expected, name in cases:
            with self.subTest(source=source):
                output = self.elements("--observed", source, "--observer", "earth",
                                       "--from", "2025-10-02", "--days", "3")
                observed, observer, first, count = datos_values(output)
                self.assertEqual(observed, expected)
                self.assertEqual((first, count), (2460950.5, 3))
                self.assertIn(name, output.split("\n")[0])
        # keptab reads what was written: the Ceres file gives three rows.
        result = run_tool("keptab-elements", "--observed", "mpcorb:%s:ceres" % mpcorb,
                          "--observer", "earth", "--from", "2025-10-02", "--to",
                          "2025-10-04T12:00", cwd=self.directory)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        run = subprocess.run([KEPTAB], cwd=self.directory, capture_output=True, timeout=60)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        with open(os.path.join(self.directory, "NOVU.DAT"), "rb") as stream:
            rows = stream.read().split(b"\r\n")[:-1]
        self.assertEqual([row[:12] for row in rows],
                         [b"  2460950.50", b"  2460951.50", b"  2460952.50"])


class OutputTest(Scratch):
    """-o FILE replaces a regular file whole, through a symbolic link its
    target, and writes into anything else (a pipe here, /dev/null for a
    user) without putting a file in its place."""

    ARGS = ("--observed", "mars", "--observer", "earth", "--from", "2451545.0", "--days", "2")

    def test_link_and_pipe(self):
        real = self.write("real.dat", "old\n")
        link = os.path.join(self.directory, "link.dat")
        os.symlink("real.dat", link)
        result = run_tool("keptab-elements", *self.ARGS, "-o", link)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertTrue(os.path.islink(link))
        with open(real) as stream:
            self.assertEqual(datos_values(stream.read())[2:], (2451545.0, 2))

        pipe = os.path.join(self.directory, "pipe")
        os.mkfifo(pipe)
        # Opened for reading first, so the tool's open does not wait; what it
        # writes fits in the pipe.
        reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        result = run_tool("keptab-elements", *self.ARGS, "-o", pipe)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        written = os.read(reader, 1 << 16).decode()
        self.assertEqual(datos_values(written)[2:], (2451545.0, 2))
        self.assertTrue(stat.S_ISFIFO(os.lstat(pipe).st_mode))
        self.assertEqual(sorted(os.listdir(self.directory)), ["link.dat", "pipe", "real.dat"])


class PlanetTest(Scratch):

    def test_planet_elements_for_the_first_day(self):
        for planet, table, day in (("earth", EARTH, "2027-01-01"), ("mars", MARS, "1900-06-15"),
                                   ("MARS", MARS, "MJD61000.25")):
            with self.subTest(planet=planet, day=day):
                output = self.elements("--observed", planet, "--observer", "earth",
                                       "--from", day, "--days", "10")
                observed, observer, first, _ = datos_values(output)
                jd = keptab_dates.parse_day(day)
                self.assertEqual(first, jd)
                for got, want in zip(observed, planet_formula(table, jd)):
                    self.assertAlmostEqual(got, want, delta=1e-12 * max(1.0, abs(want)))
                # The observer, the Earth, to the last bit: the same sums in
                # the same order.
                self.assertEqual(observer, planet_formula(EARTH, jd))

    def test_outside_the_table_years_it_warns_once(self):
        result = run_tool("keptab-elements", "--observed", "mars", "--observer", "earth",
                          "--from", "1700-01-01", "--days", "5", "-o", "-")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn("warning: the planet table holds for 1800-2050", result.stderr)


class RefusalTest(Scratch):
    """Nonsense is refused with one line and the right status, and no
    file is written."""

    def test_refusals(self):
        mpcorb = self.write("ceres.txt", CERES_LINE + "\n")
        broken = self.write("broken.txt", CERES_LINE[:28] + "x" + CERES_LINE[29:] + "\n")
        hyperbolic = self.write("open.txt", ENCKE_LINE[:41] + "1.000300" + ENCKE_LINE[49:] + "\n")
        start = ["--observer", "earth", "--from", "2025-10-02"]
        cases = [
            (["--observed", "vulcan"] + start + ["--days", "3"], 2, "'vulcan' is no source"),
            (["--observed", "mpcorb:%s:vesta" % mpcorb] + start + ["--days", "3"], 1,
             "no line for 'vesta'"),
            (["--observed", "mpcorb:%s:ceres" % broken] + start + ["--days", "3"], 1,
             "line 1, columns 27-35 (mean anomaly): '18x.70000' is not a number"),
            (["--observed", "comet:%s:encke" % hyperbolic] + start + ["--days", "3"], 1,
             "e = 1.0003 is an open orbit"),
            (["--observed", "a=1,e=0.5,incl=0,argperi=0,node=0,m0=0"] + start + ["--days", "3"],
             1, "missing epoch"),
            (["--observed", "mars"] + start + ["--to", "2025-10-01"], 2,
             "--to 2025-10-01T00:00 is before --from 2025-10-02T00:00"),
            (["--observed", "mars", "--observer", "earth", "--from", "2025-10-32",
              "--days", "3"], 2, "day 32 is not in month 10"),
            (["--observed", "mars"] + start + ["--days", "3.5"], 2, "not a number of days"),
            (["--observed", "mars"] + start, 2, "one of the arguments --days --to is required"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                output = os.path.join(self.directory, "datos.dat")
                result = run_tool("keptab-elements", *args, "-o", output)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                last = result.stderr.splitlines()[-1]
                self.assertTrue(last.startswith("keptab-elements: error: "), result.stderr)
                self.assertIn(message, last)
                if status == 1:
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertFalse(os.path.exists(output))


def kepler_newton(e, mean_anomaly):
    eccentric = mean_anomaly.copy()
    for _ in range(50):
        step = (eccentric - e * np.sin(eccentric) - mean_anomaly) / (1.0 - e * np.cos(eccentric))
        eccentric -= step
        if np.max(np.abs(step)) < 1e-15:
            break
    return eccentric


def heliocentric(elements, days):
    """Ecliptic position (3 x N) of a body on its ellipse."""
    a, e, incl, argperi, node, m0, epoch, mass = elements
    n = 0.01720209895 * math.sqrt(1.0 + mass) / a ** 1.5
    mean_anomaly = np.radians(m0) + n * (days - epoch)
    eccentric = kepler_newton(e, np.mod(mean_anomaly, 2.0 * math.pi))
    x = a * (np.cos(eccentric) - e)
    y = a * math.sqrt(1.0 - e * e) * np.sin(eccentric)
    w, i, o = np.radians(argperi), np.radians(incl), np.radians(node)
    # Perifocal to ecliptic: Rz(node) Rx(incl) Rz(argperi).
    px = (math.cos(o) * math.cos(w) - math.sin(o) * math.sin(w) * math.cos(i),
          math.sin(o) * math.cos(w) + math.cos(o) * math.sin(w) * math.cos(i),
          math.sin(w) * math.sin(i))
    qx = (-math.cos(o) * math.sin(w) - math.sin(o) * math.cos(w) * math.cos(i),
          -math.sin(o) * math.sin(w) + math.cos(o) * math.cos(w) * math.cos(i),
          math.cos(w) * math.sin(i))
    return np.array([px[k] * x + qx[k] * y for k in range(3)])


@unittest.skipIf(np is None, "numpy is missing (Debian: python3-numpy)")
class CeresRunTest(Scratch):
    """The Ceres worked example, run through keptab, against an independent
    two-body computation of the same elements: within 0.1 arcsecond."""

    def test_ceres_against_two_body(self):
        shutil.copy(os.path.join(EXAMPLES, "ceres-2025", "ceres.mpcorb"), self.directory)
        result = run_tool("keptab-elements", "--observed", "mpcorb:ceres.mpcorb:Ceres",
                          "--observer", "earth", "--from", "2025-08-01", "--to", "2025-12-31",
                          cwd=self.directory)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        subprocess.run([KEPTAB], cwd=self.directory, check=True, timeout=60)
        with open(os.path.join(self.directory, "NOVU.DAT")) as stream:
            lines = stream.read().splitlines()
        self.assertEqual(len(lines), 153)
        table = np.array([[float(line[s:s + w]) for s, w in ((0, 12), (12, 12), (24, 12),
                                                             (60, 11), (71, 11))]
                          for line in lines])
        days = table[:, 0]
        self.assertEqual(days[0], keptab_dates.parse_day("2025-08-01"))

        ceres = (2.7656, 0.0795, 10.5868, 73.294, 80.2489, 188.7, 2460800.5, 0.0)
        earth = planet_formula(EARTH, days[0])
        body, observer = heliocentric(ceres, days), heliocentric(earth, days)
        d = body - observer
        obliquity = math.radians(23.439291)
        equatorial = np.array([d[0], math.cos(obliquity) * d[1] - math.sin(obliquity) * d[2],
                               math.sin(obliquity) * d[1] + math.cos(obliquity) * d[2]])
        rho = np.sqrt(np.sum(d * d, axis=0))
        ra = np.arctan2(equatorial[1], equatorial[0])
        dec = np.arcsin(equatorial[2] / rho)

        table_ra = np.radians(table[:, 1] * 15.0)
        table_dec = np.radians(table[:, 2])
        separation = np.arccos(np.clip(np.sin(dec) * np.sin(table_dec) + np.cos(dec) *
                                       np.cos(table_dec) * np.cos(ra - table_ra), -1.0, 1.0))
        arcsec = np.degrees(separation) * 3600.0
        self.assertLess(float(np.max(arcsec)), 0.1)
        np.testing.assert_allclose(table[:, 3], np.sqrt(np.sum(body * body, axis=0)),
                                   atol=1e-6)
        np.testing.assert_allclose(table[:, 4], rho, atol=1e-6)


class TwoRunTest(Scratch):
    """A NOVU.DAT holding two runs: the CSV keeps both, numbered; the plot
    draws the last unless --run picks another; both say so in one line."""

    def setUp(self):
        super().setUp()
        for first, count in (("2025-08-01", "153"), ("2025-09-01", "40")):
            result = run_tool("keptab-elements", "--observed", "mars", "--observer", "earth",
                              "--from", first, "--days", count, cwd=self.directory)
            self.assertEqual(result.returncode, 0, result.stderr)
            subprocess.run([KEPTAB], cwd=self.directory, check=True, timeout=60)
        self.table = os.path.join(self.directory, "NOVU.DAT")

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

    def test_plot_draws_one_run(self):
        cases = [
            ([], 0, "drawing run 2"),
            (["--run", "1"], 0, "drawing run 1"),
            (["--run", "1", "--from", "2025-10-01", "--to", "2025-11-15T12:00",
              "--title", "Mars in the autumn of 2025"], 0, "drawing run 1"),
            (["--run", "3"], 1, "keptab-plot: error: %s holds 2 runs; there is no run 3"
             % self.table),
            (["--from", "2025-13-01"], 2, "month 13 is not 1 to 12"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                output = os.path.join(self.directory, "runs.png")
                if os.path.exists(output):
                    os.unlink(output)
                result = run_tool("keptab-plot", "-o", output, *args, self.table)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertIn(message, result.stderr.splitlines()[-1 if status else 0])
                self.assertEqual(os.path.exists(output), status == 0)


if __name__ == "__main__":
    unittest.main()

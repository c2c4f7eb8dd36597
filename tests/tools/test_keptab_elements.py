"""End-to-end tests of keptab-elements: each kind of source, the output
through a link and into a pipe, the planets (osculating, through keptab,
against positions computed once from the theory; mean, as they were), the
refusals, and the Ceres run through keptab against an independent two-body
computation.

The tool runs as a subprocess in a fresh directory; the Ceres check solves
Kepler's equation by Newton's method with numpy (tool_support), apart from
keptab's own arithmetic.
"""

import math
import re
import os
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest

import tool_support
from tool_support import EXAMPLES, KEPTAB, TOOLS, Scratch, datos_values, np, run_tool
import keptab.bodies
import keptab.dates
import keptab.planets
import keptab.sources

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
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
DRIFT_LINE = "keptab-elements: the osculating ellipses stray from the planetary theory by up to "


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
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stderr.startswith(DRIFT_LINE), result.stderr)
        run = subprocess.run([KEPTAB], cwd=self.directory, capture_output=True, timeout=60)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        with open(os.path.join(self.directory, "NOVU.DAT"), "rb") as stream:
            rows = stream.read().split(b"\r\n")[:-1]
        self.assertEqual([row[:12] for row in rows],
                         [b"  2460950.50", b"  2460951.50", b"  2460952.50"])


def comet_line(name, q, e, tp, argperi, node, incl, h="", k=""):
    """A line of the fixed-column comet export; tp is (year, month, day)."""
    line = [" "] * 158
    def put(first, text):
        line[first - 1:first - 1 + len(text)] = text
    put(1, "    C")
    put(15, "%4d %02d %07.4f" % tp)
    put(31, "%9.6f" % q)
    put(42, "%8.6f" % e)
    put(52, "%8.4f" % argperi)
    put(62, "%8.4f" % node)
    put(72, "%8.4f" % incl)
    put(82, "20200701")
    put(92, "%4s" % h)
    put(97, "%4s" % k)
    put(103, name)
    return "".join(line).rstrip()


NEOWISE = comet_line("C/2020 F3 (NEOWISE)", 0.294654, 0.999178, (2020, 7, 3.6778), 37.2786,
                     61.0103, 128.9375, "12.0", " 3.2")


class BodiesTest(Scratch):
    """The block that names the bodies, read back as the tools read it;
    the note on a NOVU.DAT already there; the warning where keptab's Kepler
    solution fails."""

    def written(self, *args):
        result = run_tool("keptab-elements", *args, cwd=self.directory)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result, keptab.bodies.read_bodies(os.path.join(self.directory, "datos.dat"))

    def test_names_and_magnitudes_of_each_source(self):
        mpcorb = self.write("ceres.txt", CERES_LINE + "\n")
        comets = self.write("comets.txt", ENCKE_LINE + "\n" + comet_line(
            "C/2099 A1 (Faint)", 1.5, 0.9, (2099, 1, 1.0), 10.0, 20.0, 30.0) + "\n")
        text = self.write("ceres-elements.txt", ELEMENT_TEXT)
        cases = [
            ("mpcorb:%s:ceres" % mpcorb, [], "(1) Ceres", "minor-planet line 1 of ceres.txt",
             {"H": 3.34, "G": 0.12}),
            ("comet:%s:encke" % comets, [], "2P/Encke", "comet line 1 of comets.txt",
             {"H": 11.5, "K": 6.0}),
            ("comet:%s:faint" % comets, [], "C/2099 A1 (Faint)", "comet line 2", None),
            ("mars", [], "Mars", "osculating elements of VSOP87 (PyEphem) for 2025-10-03T00:00",
             {"planet": "mars"}),
            ("mars", ["--planets", "mean"], "Mars", "mean elements of the planet table",
             {"planet": "mars"}),
            ("elements:%s" % text, [], "ceres-elements.txt", "element text", None),
            ("elements:%s" % text, ["--magnitude", "H=3.3,G=0.15"], "ceres-elements.txt",
             "element text", {"H": 3.3, "G": 0.15}),
            ("q=1.5,e=0.9,incl=30,argperi=10,node=20,tp=2099-01-01", ["--magnitude",
             "h=9,k=4"], "named elements", "elements given by name", {"H": 9.0, "K": 4.0}),
        ]
        for source, extra, name, origin, magnitude in cases:
            with self.subTest(source=source):
                _, bodies = self.written("--observed", source, "--observer", "earth",
                                         "--from", "2025-10-02", "--days", "3", *extra)
                self.assertEqual(bodies.observed.name, name)
                self.assertIn(origin, bodies.observed.source)
                self.assertEqual(bodies.observed.magnitude, magnitude)
                self.assertEqual((bodies.observer.name, bodies.observer.magnitude),
                                 ("Earth-Moon barycentre", {"planet": "earth"}))
                self.assertEqual((bodies.first_day, bodies.day_count), (2460950.5, 3))

    @unittest.skipIf(np is None, "numpy is not installed")
    def test_neowise_is_warned_and_the_table_bears_the_warning_out(self):
        # C/2020 F3 (e 0.999178) over its 2020 apparition: keptab-elements
        # says that keptab's 100 steps cannot follow it; keptab's table,
        # against a two-body solution of the same elements by Newton's
        # method (tool_support), is off by what the warning says.
        self.write("neowise.comet", NEOWISE + "\n")
        result, bodies = self.written("--observed", "comet:neowise.comet:neowise",
                                      "--observer", "earth", "--from", "2020-06-01",
                                      "--to", "2020-09-30")
        self.assertEqual(result.stderr,
                         DRIFT_LINE + "1.3 arcsec for the Earth-Moon barycentre over these 122 "
                         "days (measured on them)\n"
                         "keptab-elements: warning: keptab's fixed 100-step solution of Kepler's "
                         "equation cannot follow this orbit on 122 of the 122 days, 2020-06-01 to "
                         "2020-09-30: its rows stand up to 66.3 degrees from the ellipse, seen "
                         "from the observer (on 2020-08-14); those days need a converged solver\n")
        self.assertEqual(bodies.observed.magnitude, {"H": 12.0, "K": 3.2})
        self.assertEqual(keptab.bodies.shortfall_days(bodies), [(2459001.5, 2459122.5)])
        subprocess.run([KEPTAB], cwd=self.directory, check=True, timeout=60)
        with open(os.path.join(self.directory, "NOVU.DAT")) as stream:
            rows = np.array([[float(line[s:s + 12]) for s in (0, 12, 24)] for line in stream])
        with open(os.path.join(self.directory, "datos.dat")) as stream:
            observed, observer, _, _ = datos_values(stream.read())
        look = (tool_support.heliocentric(observed, rows[:, 0])
                - tool_support.heliocentric(observer, rows[:, 0]))
        eps = math.radians(23.439291)
        x, y, z = look
        look = np.array([x, math.cos(eps) * y - math.sin(eps) * z,
                         math.sin(eps) * y + math.cos(eps) * z])
        ra, dec = np.radians(rows[:, 1] * 15.0), np.radians(rows[:, 2])
        row = np.array([np.cos(dec) * np.cos(ra), np.cos(dec) * np.sin(ra), np.sin(dec)])
        off = np.degrees(np.arccos(np.clip(np.sum(row * look, axis=0)
                                           / np.linalg.norm(look, axis=0), -1.0, 1.0)))
        self.assertAlmostEqual(off.max(), 66.3, delta=0.06)
        self.assertEqual(rows[np.argmax(off), 0], keptab.dates.parse_day("2020-08-14"))
        self.assertTrue((off > 1.0 / 3600.0).all())

    def test_a_shortfall_the_observer_does_not_see(self):
        # Perihelion beyond the Sun, seen from 1.5 AU: 2.3 arcsec from the
        # Sun shrink below 1 arcsec from the Earth, but the distances and
        # the phase of those rows are still off.
        result = run_tool("keptab-elements", "--observed",
                          "q=0.5,e=0.905,tp=2020-07-01,incl=1,argperi=0,node=100",
                          "--observer", "earth", "--from", "2020-06-01", "--to", "2020-07-30",
                          cwd=self.directory)
        self.assertEqual(result.stderr,
                         DRIFT_LINE + "0.35 arcsec for the Earth-Moon barycentre over these 60 "
                         "days (measured on them)\n"
                         "keptab-elements: warning: keptab's fixed 100-step solution of Kepler's "
                         "equation cannot follow the orbit of the observed body on 26 of the 60 "
                         "days, 2020-06-17 to 2020-07-15: it places the observed body up to 2.3 "
                         "arcsec from its ellipse, seen from the Sun (on 2020-07-08); the rows' "
                         "places on the sky stay within 1 arcsec, but their distances and phase "
                         "angle on those days need a converged solver\n")
        bodies = keptab.bodies.read_bodies(os.path.join(self.directory, "datos.dat"))
        self.assertEqual(keptab.bodies.shortfall_days(bodies), [])

    def test_an_observer_off_its_ellipse_is_named_as_the_observer(self):
        # Halley's orbit as the observer, at perihelion, looking at a body
        # 5000 AU away: the observer's 53.8 arcmin shift, 0.009 AU, turns
        # the rows by a fraction of an arcsecond, and their elongation by
        # the whole of it.
        result = run_tool("keptab-elements", "--observed",
                          "a=5000,e=0,incl=0,argperi=0,node=0,m0=0,epoch=2446470.95",
                          "--observer", "q=0.5871,e=0.96714,tp=2446470.95,incl=162.24,"
                          "argperi=111.85,node=58.14", "--from", "1986-01-15", "--days", "60",
                          cwd=self.directory)
        self.assertEqual(result.stderr,
                         "keptab-elements: warning: keptab's fixed 100-step solution of Kepler's "
                         "equation cannot follow the orbit of the observer on 60 of the 60 days, "
                         "1986-01-15 to 1986-03-15: it places the observer up to 53.8 arcmin "
                         "from its ellipse, seen from the Sun (on 1986-02-24); the rows' places "
                         "on the sky stay within 1 arcsec, but their distances, elongation and "
                         "phase angle on those days need a converged solver\n")

    def test_a_wrong_magnitude_is_refused(self):
        result = run_tool("keptab-elements", "--observed", "mars", "--observer", "earth",
                          "--from", "2025-10-02", "--days", "3", "--magnitude", "H=3",
                          cwd=self.directory)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.splitlines()[-1],
                         "keptab-elements: error: argument --magnitude: give H and G (minor "
                         "planet), H and K (comet) or planet=NAME, not H")
        self.assertFalse(os.path.exists(os.path.join(self.directory, "datos.dat")))

    def test_note_on_the_lines_already_in_novu_dat(self):
        os.mkdir(os.path.join(self.directory, "sub"))
        args = ["--observed", "mars", "--observer", "earth", "--from", "2025-10-02"]
        drift = DRIFT_LINE + ("%s arcsec for Mars over these %d days (measured on them); the "
                              "theory itself stands up to 3 arcsec for Mars from JPL's DE405 "
                              "over 1961-2055, more outside\n")
        for output, table in (("datos.dat", "NOVU.DAT"), ("sub/datos.dat", "sub/NOVU.DAT")):
            with self.subTest(output=output):
                result = run_tool("keptab-elements", *args, "--days", "3", "-o", output,
                                  cwd=self.directory)
                self.assertEqual((result.returncode, result.stderr),
                                 (0, drift % ("0.0063", 3)))
                subprocess.run([KEPTAB], cwd=os.path.dirname(os.path.join(
                    self.directory, output)), check=True, timeout=60)
                result = run_tool("keptab-elements", *args, "--days", "5", "-o", output,
                                  cwd=self.directory)
                self.assertEqual(result.stderr, drift % ("0.0099", 5) + "keptab-elements: note: "
                                 "%s already holds 3 lines; keptab's run will append its 5 to "
                                 "them\n" % table)
        # Standard output has no NOVU.DAT beside it.
        result = run_tool("keptab-elements", *args, "--days", "5", "-o", "-", cwd=self.directory)
        self.assertEqual(result.stderr, drift % ("0.0099", 5))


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
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stderr.startswith(DRIFT_LINE), result.stderr)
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
        self.assertEqual(result.returncode, 0)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        written = os.read(reader, 1 << 16).decode()
        self.assertEqual(datos_values(written)[2:], (2451545.0, 2))
        self.assertTrue(stat.S_ISFIFO(os.lstat(pipe).st_mode))
        self.assertEqual(sorted(os.listdir(self.directory)), ["link.dat", "pipe", "real.dat"])



class EndedTest(Scratch):
    """A signal that ends keptab-elements while keptab's reader scans the
    run's days kills the reader and removes its scratch directory first."""

    def test_no_child_or_scratch_directory_left(self):
        scratch = os.path.join(self.directory, "tmp")
        os.mkdir(scratch)
        env = dict(os.environ, TMPDIR=scratch)
        # e 0.99 over the longest run the reader scans: seconds of work. The
        # Earth is the planet table's: the run's middle day lies in the year
        # 29379, beyond the planetary theory's.
        command = [sys.executable, os.path.join(TOOLS, "keptab-elements"), "--observed",
                   "a=3,e=0.99,incl=10,argperi=20,node=30,m0=40,epoch=2451545",
                   "--observer", "earth", "--from", "2451545", "--days", "20000000",
                   "--planets", "mean"]
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=number.name):
                tool = subprocess.Popen(command, cwd=self.directory, env=env,
                                        stderr=subprocess.PIPE, text=True)
                for _ in range(3000):
                    if os.listdir(scratch):
                        break
                    time.sleep(0.01)
                time.sleep(0.2)  # the helper started in its directory
                tool.send_signal(number)
                _, err = tool.communicate(timeout=60)
                if tool.returncode == 0:
                    self.skipTest("the reader was through before the signal came")
                self.assertEqual(tool.returncode,
                                 130 if number == signal.SIGINT else -number, err)
                self.assertNotIn("Traceback", err)
                self.assertEqual(os.listdir(scratch), [])


@unittest.skipIf(keptab.planets.MISSING or np is None, "python3-ephem, python3-erfa or numpy "
                 "is missing")
def theory_day_by_day(planet, days):
    """(3, n) heliocentric J2000 ecliptic positions of a planet from
    PyEphem's series (of date, precessed back by ERFA's ecm06), or of the
    Earth-Moon barycentre from ERFA's epv00 and moon98: the theory, every
    day, without keptab.planets."""
    import warnings
    import ephem
    import erfa
    eps = math.radians(84381.448 / 3600.0)
    turn = np.array([[1, 0, 0], [0, math.cos(eps), math.sin(eps)],
                     [0, -math.sin(eps), math.cos(eps)]])
    if planet == "earth":
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            earth, _ = erfa.epv00(days, 0.0)
            moon = erfa.moon98(days, 0.0)
        return turn @ (earth["p"] + moon["p"] / 82.30056).T
    body = getattr(ephem, planet.capitalize())()
    of_date = []
    for day in days:
        ut = day - 2415020.0
        for _ in range(3):
            ut = day - 2415020.0 - ephem.delta_t(ut) / 86400.0
        body.compute(ephem.Date(ut))
        lon, lat, r = float(body.hlon), float(body.hlat), float(body.sun_distance)
        of_date.append((r * math.cos(lat) * math.cos(lon), r * math.cos(lat) * math.sin(lon),
                        r * math.sin(lat)))
    equator = np.einsum("nji,nj->ni", erfa.ecm06(days, 0.0), np.array(of_date))
    return turn @ equator.T


class RunDriftTest(Scratch):
    """The drift line measures the run itself: its figure against the
    worst angle, found here every day of the run, between the planet seen
    from the barycentre on the run's two ellipses and in the theory; within
    a factor 2, on five runs. Pluto's line names the theory's own error,
    larger than the drift of a year's run."""

    RUNS = (("mars", "2026-11-01", 212), ("venus", "2033-04-01", 300),
            ("mercury", "2011-06-01", 90), ("jupiter", "1955-01-01", 730),
            ("pluto", "2026-01-01", 365))

    def test_the_printed_drift_is_the_runs_own(self):
        for planet, first, count in self.RUNS:
            with self.subTest(planet=planet, first=first):
                path = os.path.join(self.directory, "datos.dat")
                result = run_tool("keptab-elements", "--observed", planet, "--observer", "earth",
                                  "--from", first, "--days", str(count), "-o", path)
                self.assertEqual(result.returncode, 0, result.stderr)
                line = result.stderr.splitlines()[0]
                match = re.search(r"by up to ([0-9.e+-]+) arcsec for [A-Z][a-z]+ over these "
                                  r"%d days \(measured on them\)" % count, line)
                self.assertIsNotNone(match, line)
                printed = float(match.group(1))
                bodies = keptab.bodies.read_bodies(path)
                days = bodies.first_day + np.arange(float(count))
                rows = [[getattr(bodies, role).elements[k] for k in keptab.bodies.ELEMENT_NAMES]
                        for role in ("observed", "observer")]
                ours = tool_support.heliocentric(rows[0], days) - tool_support.heliocentric(
                    rows[1], days)
                theirs = theory_day_by_day(planet, days) - theory_day_by_day("earth", days)
                cos = np.sum(ours * theirs, axis=0) / np.linalg.norm(ours, axis=0) / \
                    np.linalg.norm(theirs, axis=0)
                worst = np.degrees(np.arccos(np.clip(cos, -1.0, 1.0))).max() * 3600.0
                self.assertLess(printed, 2.0 * worst, line)
                self.assertGreater(printed, worst / 2.0, line)
                if planet == "pluto":
                    self.assertIn("the theory itself stands up to 15 arcsec for Pluto from JPL's "
                                  "DE405 over 1961-2055, more outside", line)


class OsculatingPlanetTest(Scratch):
    """By default a planet is the osculating ellipse of the run's middle day
    from the planetary theory: keptab's rows, 121 days centred on 1900-01-01,
    2026-06-01 and 2040-01-01, stay within 10 arcseconds of directions
    computed straight from the theory (data/planet_reference.py), on the
    first, middle and last day."""

    def reference(self):
        runs = {}
        with open(os.path.join(DATA, "planet_reference.txt")) as stream:
            for line in stream:
                if not line.startswith("#"):
                    planet, jd, lon, lat = line.split()
                    runs.setdefault(planet, []).append((float(jd), float(lon), float(lat)))
        return runs

    def test_rows_against_the_theory(self):
        for planet, rows in self.reference().items():
            with self.subTest(planet=planet):
                first, middle = rows[0][0], rows[1][0]
                novu = os.path.join(self.directory, "NOVU.DAT")
                if os.path.exists(novu):
                    os.unlink(novu)
                result = run_tool("keptab-elements", "--observed", planet, "--observer",
                                  "earth", "--from", repr(first), "--days", "121",
                                  cwd=self.directory)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith(DRIFT_LINE), result.stderr)
                self.assertIn("over these 121 days (measured on them)", result.stderr)
                with open(os.path.join(self.directory, "datos.dat")) as stream:
                    text = stream.read()
                observed, observer = datos_values(text)[:2]
                self.assertEqual((observed[6], observer[6]), (middle, middle))
                self.assertIn("from the osculating elements of %s for %s"
                              % (keptab.planets.THEORY[planet], keptab.dates.iso_date(middle)),
                              text.splitlines()[0])
                self.assertIn("from the osculating elements of ERFA epv00 + moon98",
                              text.splitlines()[1])
                subprocess.run([KEPTAB], cwd=self.directory, check=True, timeout=60)
                with open(novu) as stream:
                    table = {float(line[0:12]): (float(line[36:48]), float(line[48:60]))
                             for line in stream}
                self.assertEqual(len(table), 121)
                for jd, lon, lat in rows:
                    ours_lon, ours_lat = table[jd]
                    separation = math.degrees(math.acos(min(1.0, (
                        math.sin(math.radians(lat)) * math.sin(math.radians(ours_lat)) +
                        math.cos(math.radians(lat)) * math.cos(math.radians(ours_lat)) *
                        math.cos(math.radians(ours_lon - lon))))))
                    self.assertLess(separation * 3600.0, 10.0, (planet, jd))

    def test_drift_line_names_the_planets_and_the_run(self):
        for args, line in (
                (["--observed", "jupiter", "--observer", "mars", "--days", "365"],
                 "by up to 3.9 arcsec for Jupiter, 9.5 for Mars over these 365 days (measured "
                 "on them)"),
                (["--observed", "a=2.7,e=0.1,incl=10,argperi=73,node=80,m0=0,epoch=2025-05-05",
                  "--observer", "earth", "--days", "20"],
                 "by up to 0.046 arcsec for the Earth-Moon barycentre over these 20 days "
                 "(measured on them)"),
                (["--observed", "venus", "--observer", "earth", "--days", "4000"],
                 "by up to 310 arcsec for Venus over these 4000 days (measured on them)"),
                (["--observed", "venus", "--observer", "earth", "--days", "3653"],
                 "by up to 830 arcsec for Venus over these 3653 days (measured on them); "
                 "--planets mean: up to 327 arcsec for Venus over ten-year runs in 1800-2050"),
                (["--observed", "venus", "--observer", "earth", "--days", "300"],
                 "by up to 7.5 arcsec for Venus over these 300 days (measured on them)")):
            with self.subTest(args=args):
                result = run_tool("keptab-elements", *args, "--from", "2025-01-01", "-o",
                                  os.devnull)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr.splitlines(), [
                    "keptab-elements: the osculating ellipses stray from the planetary "
                    "theory " + line])

    def test_negative_years(self):
        # A year written with its minus sign is a value, not an option.
        for planets in ("osculating", "mean"):
            with self.subTest(planets=planets):
                output = self.elements("--observed", "mars", "--observer", "earth", "--from",
                                       "-0044-03-15", "--to", "-0044-03-20",
                                       "--planets", planets)
                self.assertEqual(datos_values(output)[2:],
                                 (keptab.dates.parse_day("-0044-03-15"), 6))


class MissingTheoryTest(Scratch):
    """Without the planetary theory's packages (here an ephem that cannot be
    imported) the osculating planets are refused in one line, and the mean
    elements and the other sources still work."""

    def test_without_ephem(self):
        os.mkdir(os.path.join(self.directory, "ephem"))
        self.write(os.path.join("ephem", "__init__.py"),
                   "raise ImportError(\"No module named 'ephem'\")\n")
        env = dict(os.environ, PYTHONPATH=self.directory)
        args = ["--observed", "mars", "--observer", "earth", "--from", "2026-01-01", "--days",
                "3", "-o", os.path.join(self.directory, "datos.dat")]
        result = run_tool("keptab-elements", *args, env=env)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr,
                         "keptab-elements: error: the planets' osculating elements need No "
                         "module named 'ephem' (Debian: python3-numpy, python3-ephem, "
                         "python3-erfa); --planets mean needs none of them\n")
        self.assertFalse(os.path.exists(os.path.join(self.directory, "datos.dat")))
        result = run_tool("keptab-elements", *args, "--planets", "mean", env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        ceres = "a=2.7656,e=0.0795,incl=10.5868,argperi=73.294,node=80.2489,m0=188.7,epoch=0"
        result = run_tool("keptab-elements", "--observed", ceres, "--observer", ceres,
                          *args[4:], env=env)
        self.assertEqual(result.returncode, 0, result.stderr)


class MeanPlanetTest(Scratch):
    """With --planets mean a planet has the planet table's elements for the
    first day, to the last bit: the four lines keptab reads are byte for
    byte those of data/mean-planets, and so is the listing of the values
    that ends the file (the table itself is checked against ERFA in
    test_keptab_sources.py)."""

    CASES = (("mars-2026", ["--observed", "mars", "--observer", "earth", "--from",
                            "2026-11-01", "--days", "212"]),
             ("jupiter-1900", ["--observed", "jupiter", "--observer", "earth", "--from",
                               "1900-06-15", "--days", "100"]),
             ("earth-venus-2000", ["--observed", "earth", "--observer", "venus", "--from",
                                   "2451545.0", "--to", "2040-03-01"]),
             ("pluto-saturn-44bc", ["--observed", "pluto", "--observer", "saturn", "--from",
                                    "-0044-03-15", "--days", "3"]))

    def test_files_as_before(self):
        for name, args in self.CASES:
            with self.subTest(name=name):
                with open(os.path.join(DATA, "mean-planets", name + ".dat")) as stream:
                    before = stream.read().splitlines(keepends=True)
                output = self.elements(*args, "--planets", "mean").splitlines(keepends=True)
                self.assertEqual(output[:4], before[:4])
                # The listing after the line naming the command that wrote
                # the file (and, in the output, after the block of names).
                self.assertIn("Written by:", before[5])
                listing = before[7:]
                self.assertEqual(len(listing), 20)
                self.assertEqual(output[-len(listing):], listing)

    def test_planet_elements_for_the_first_day(self):
        for planet, day in (("earth", "2027-01-01"), ("mars", "1900-06-15"),
                            ("MARS", "MJD61000.25")):
            with self.subTest(planet=planet, day=day):
                output = self.elements("--observed", planet, "--observer", "earth",
                                       "--from", day, "--days", "10", "--planets", "mean")
                observed, observer, first, _ = datos_values(output)
                jd = keptab.dates.parse_day(day)
                self.assertEqual(first, jd)
                self.assertEqual(observed,
                                 keptab.sources.planet_elements(planet.lower(), jd).row())
                self.assertEqual(observer, keptab.sources.planet_elements("earth", jd).row())

    def test_a_day_outside_the_table_years_warns_once(self):
        for first, days, warning in (
                ("1700-01-01", "5", "the planet table holds for 1800-2050; its elements for "
                                    "1700-01-01 are an extrapolation"),
                ("2050-06-01", "3650", "the planet table holds for 1800-2050; the run goes on "
                                       "to 2060-05-28, beyond it"),
                ("1799-12-31", "2", "the planet table holds for 1800-2050; its elements for "
                                    "1799-12-31 are an extrapolation")):
            with self.subTest(first=first):
                result = run_tool("keptab-elements", "--observed", "mars", "--observer",
                                  "earth", "--from", first, "--days", days, "--planets",
                                  "mean", "-o", "-")
                self.assertEqual(result.returncode, 0)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 2, result.stderr)
                self.assertEqual(lines[0], "keptab-elements: warning: " + warning)
                self.assertTrue(lines[1].startswith("keptab-elements: the mean elements stray "
                                                    "from the planetary theory by up to "))
        result = run_tool("keptab-elements", "--observed", "mars", "--observer", "earth",
                          "--from", "2050-06-01", "--to", "2050-12-31", "--planets", "mean",
                          "-o", "-")
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)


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
            (["--observed", "mars", "--observer", "earth", "--from", "5000-01-01", "--days",
              "3"], 1, "Mars: the planetary theory is used for middle days in the years -3000 "
             "to 4999, not 5000-01-02T00:00; --planets mean extrapolates the mean elements"),
            (["--observed", "mars", "--observer", "earth", "--from", "1e9", "--days",
              "3"], 1, "not +2733194-11-28T12:00"),
            (["--observed", "mars"] + start + ["--days", "3", "--planets", "exact"], 2,
             "argument --planets: invalid choice: 'exact'"),
            # A first day at the calendar's end: the last day lies beyond it.
            (["--observed", "a=1,e=0.1,incl=1,argperi=1,node=1,m0=1,epoch=2451545",
              "--observer", "a=1.5,e=0.1,incl=1,argperi=1,node=1,m0=1,epoch=2451545",
              "--from", "1e10", "--days", "3"], 2,
             "the last day, 10000000002.0, is too far from any calendar date"),
            (["--observed", "mars"] + start[:2] + ["--from", "1e10", "--to", "1.1e10"], 2,
             "too far from any calendar date"),
            # Elements keptab reads and tabulates as nan or asterisks.
            (["--observed", "a=1,e=0.1,incl=1,argperi=1,node=1,m0=1,epoch=2451545,mass=-3"]
             + start + ["--days", "3"], 1, "error: named elements: keptab cannot place the "
             "observed body on an ellipse (mass is -3.0 solar masses, 1 + mass not positive); its rows would be nan or "
             "asterisks"),
            (["--observed", "mars", "--observer", "a=1e-300,e=0,incl=0,argperi=0,node=0,m0=0,"
              "epoch=2451545", "--from", "2025-10-02", "--days", "3"], 1,
             "place the observer on an ellipse (a is 1e-300 AU, too small for a finite mean "
             "motion)"),
            (["--observed", "a=9e307,e=0.5,incl=0,argperi=0,node=0,m0=0,epoch=2451545"]
             + start + ["--days", "3"], 1, "(a is 9e+307 AU, too large"),
            (["--observed", "a=1,e=0.5,incl=0,argperi=0,node=0,m0=0,epoch=2451545,mass=-2"]
             + start + ["--days", "3"], 1, "1 + mass not positive); its rows would be nan"),
            (["--observed", "a=1,e=0.5,incl=0,argperi=0,node=0,m0=0,epoch=2451545,mass=-1"]
             + start + ["--days", "3"], 1, "1 + mass not positive); it would stand still"),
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



@unittest.skipIf(np is None, "numpy is missing (Debian: python3-numpy)")
class CeresRunTest(Scratch):
    """The Ceres worked example, run through keptab, against an independent
    two-body computation of the same elements: within 0.1 arcsecond."""

    def test_ceres_against_two_body(self):
        shutil.copy(os.path.join(EXAMPLES, "ceres-2025", "ceres.mpcorb"), self.directory)
        result = run_tool("keptab-elements", "--observed", "mpcorb:ceres.mpcorb:Ceres",
                          "--observer", "earth", "--from", "2025-08-01", "--to", "2025-12-31",
                          cwd=self.directory)
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stderr.startswith(DRIFT_LINE), result.stderr)
        subprocess.run([KEPTAB], cwd=self.directory, check=True, timeout=60)
        with open(os.path.join(self.directory, "NOVU.DAT")) as stream:
            lines = stream.read().splitlines()
        self.assertEqual(len(lines), 153)
        table = np.array([[float(line[s:s + w]) for s, w in ((0, 12), (12, 12), (24, 12),
                                                             (60, 11), (71, 11))]
                          for line in lines])
        days = table[:, 0]
        self.assertEqual(days[0], keptab.dates.parse_day("2025-08-01"))

        ceres = (2.7656, 0.0795, 10.5868, 73.294, 80.2489, 188.7, 2460800.5, 0.0)
        with open(os.path.join(self.directory, "datos.dat")) as stream:
            earth = datos_values(stream.read())[1]
        body = tool_support.heliocentric(ceres, days)
        observer = tool_support.heliocentric(earth, days)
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


if __name__ == "__main__":
    unittest.main()

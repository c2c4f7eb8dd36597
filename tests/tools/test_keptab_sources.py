"""Tests of keptab.sources: the planet table against ERFA's planetary
theory, the forms of a SOURCE it refuses, and how a key picks the line of
an orbit file. The sources read from files are tested end to end, through
keptab-elements and keptab, in test_keptab_elements.py."""

import math
import os
import shutil
import tempfile
import unittest

import tool_support
import keptab.sources

try:
    import erfa
except ImportError:
    erfa = None

np = tool_support.np

# Largest angle, seen from the Sun, between the planet table's position and
# ERFA's plan94 (Simon et al. 1994; itself within 7 arcseconds of DE405 for
# Mercury and Venus, 25 for Mars, 81 for Saturn: bench/planet-theories) over
# 1800-2050: the inner planets within 40 arcseconds, the giants within 700.
LARGEST_ARCSEC = {"mercury": 40.0, "venus": 40.0, "earth": 40.0, "mars": 120.0,
                  "jupiter": 700.0, "saturn": 700.0, "uranus": 200.0, "neptune": 100.0}
# The obliquity of the J2000 ecliptic to the J2000 equator (IAU 2006).
OBLIQUITY = math.radians(84381.406 / 3600.0)


@unittest.skipIf(erfa is None or np is None,
                 "erfa or numpy is missing (Debian: python3-erfa, python3-numpy)")
class PlanetTableTest(unittest.TestCase):

    def test_positions_against_plan94(self):
        days = np.linspace(keptab.sources.PLANET_TABLE_FIRST,
                           keptab.sources.PLANET_TABLE_END - 1.0, 500)
        for number, (planet, largest) in enumerate(LARGEST_ARCSEC.items(), start=1):
            with self.subTest(planet=planet):
                rows = [keptab.sources.planet_elements(planet, jd).row() for jd in days]
                elements = np.array(rows).T
                np.testing.assert_array_equal(elements[6], days)  # the epoch is the day
                table = tool_support.heliocentric(elements, days)
                x, y, z = erfa.plan94(days, np.zeros_like(days), number)["p"].T
                theory = np.array([x, math.cos(OBLIQUITY) * y + math.sin(OBLIQUITY) * z,
                                   -math.sin(OBLIQUITY) * y + math.cos(OBLIQUITY) * z])
                r_table = np.linalg.norm(table, axis=0)
                r_theory = np.linalg.norm(theory, axis=0)
                cosine = np.sum(table * theory, axis=0) / (r_table * r_theory)
                arcsec = np.degrees(np.arccos(np.clip(cosine, -1.0, 1.0))) * 3600.0
                self.assertLess(float(arcsec.max()), largest)
                self.assertLess(float(np.max(np.abs(r_table / r_theory - 1.0))), 2e-3)

    def test_angles_reduced_to_a_turn(self):
        for jd in (2378496.5, 2451545.0, 2469807.5):
            for planet in keptab.sources.PLANETS:
                values = keptab.sources.planet_elements(planet, jd).values
                for name in ("argperi", "m0"):
                    self.assertTrue(0.0 <= values[name] < 360.0, (planet, jd, name))


class SourceFormTest(unittest.TestCase):
    """A SOURCE of the wrong form is refused when it is given, before any
    file is read, with one line that says what is wrong."""

    def test_refused_forms(self):
        for text, message in (
                ("vulcan", "'vulcan' is no source: a planet (mercury, venus, earth"),
                ("mpcorb:file", "'mpcorb:file': give mpcorb:FILE:KEY"),
                ("comet:file: ", "'comet:file: ': give comet:FILE:KEY"),
                ("elements:", "'elements:': give elements:FILE"),
                ("a=1,e=0.5,a=2", "a given twice"),
                ("a=1,x=2", "unknown element 'x'"),
                ("a=1,e", "'e' is not name=value"),
                ("a=1,e=half", "e=half: not a number"),
                ("a=1,epoch=2025-02-30", "epoch=2025-02-30: day 30 is not in month 2")):
            with self.subTest(text=text):
                with self.assertRaises(keptab.sources.SourceError) as caught:
                    keptab.sources.source(text)
                self.assertTrue(str(caught.exception).startswith(message),
                                str(caught.exception))

    def test_files_are_read_when_loaded(self):
        source = keptab.sources.source("mpcorb:/nonexistent/file:ceres")
        with self.assertRaises(keptab.sources.SourceError) as caught:
            source.load(2451545.0)
        self.assertIn("cannot read /nonexistent/file: No such file or directory",
                      str(caught.exception))


NUMBERED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data",
                        "numbered-minor-planets.mpcorb")


class KeyTest(unittest.TestCase):
    """A key names a line of an orbit file: a minor planet's packed
    designation exactly, its readable name or designation in any case."""

    def test_minor_planet_keys(self):
        # Lines 3-6: (1) Ceres 00001, (100001) Twin A0001, (360001) Twin
        # a0001, 2025 AA10 K25A00A.
        for key, found in (("a0001", 5), ("A0001", 4), (" a0001 ", 5), ("00001", 3),
                           ("(360001) twin", 5), ("(100001)  TWIN", 4), ("ceres", 3),
                           ("2025 aa10", 6), ("K25A00A", 6), ("k25a00a", None),
                           ("a0001x", None), ("vesta", None)):
            with self.subTest(key=key):
                source = keptab.sources.source("mpcorb:%s:%s" % (NUMBERED, key))
                if found is None:
                    with self.assertRaises(keptab.sources.SourceError) as caught:
                        source.load(2451545.0)
                    self.assertEqual(str(caught.exception), "%s: no line for %r" % (NUMBERED, key))
                else:
                    self.assertIn("minor-planet line %d of" % found, source.load(2451545.0).origin)
        # A name two lines share picks neither; the packed designation does.
        with self.assertRaises(keptab.sources.SourceError) as caught:
            keptab.sources.source("mpcorb:%s:Twin" % NUMBERED).load(2451545.0)
        self.assertEqual(str(caught.exception), "%s: 'Twin' matches 2 lines (line 4, line 5); "
                         "give a designation that picks one" % NUMBERED)

    def test_the_scan_finds_what_every_line_read_would(self):
        # The lookup scans the bytes for the key before it builds a line's
        # names; here against reading every line, over blocks of every size
        # from one byte, with the ends of lines and the bytes that could
        # make the scan miss: CR LF, runs of spaces, a tab, latin-1 (whose
        # \xdf folds to "ss"), a last line without an end.
        directory = tempfile.mkdtemp(prefix="keptab-sources-")
        self.addCleanup(shutil.rmtree, directory)
        with open(NUMBERED, "rb") as stream:
            lines = stream.read().split(b"\n")[2:6]
        ceres, twin = lines[0], lines[1]
        def named(line, name):
            return line[:166] + name.ljust(28) + line[194:]
        rows = [ceres + b"\r", b"", named(twin, b"(7)  Iris\tTwin") + b"\r",
                named(twin, b"(8) Stra\xdfe"), b"   ", named(ceres, b"(9) STRASSE"),
                named(twin, b"(10) twin"), named(ceres, b"(11) Last")]
        path = os.path.join(directory, "export")
        with open(path, "wb") as stream:
            stream.write(b"\n".join(rows))
        with open(path, "rb") as stream:
            every = [(n, line.decode("latin-1").rstrip("\r\n"))
                     for n, line in enumerate(stream, start=1)]
        self.assertEqual(len(every), 8)
        for key in ("(7) iris twin", "iris twin", "strasse", "STRAßE", "(8) straße", "twin",
                    "last", "(11) last", "00001", "a0001", "A0001", "ceres", "(1)", "iris"):
            matches = keptab.sources.minor_planet_match(key)
            expected = [(n, line) for n, line in every if line.strip() and matches(line)]
            for size in (1, 2, 7, 201, 202, 203, 500, 1 << 24):
                with self.subTest(key=key, block_size=size):
                    found = [(n, line) for n, line in
                             keptab.sources.candidate_lines(path, key, block_size=size)
                             if line.strip() and matches(line)]
                    self.assertEqual(found, expected)


if __name__ == "__main__":
    unittest.main()

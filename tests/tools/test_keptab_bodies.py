"""Tests of keptab.bodies: the block of names read back, keptab's reader
behind it, the run a file describes, and the observer's place, which must
put the Sun where keptab's own rows have it."""

import os
import subprocess
import unittest

from tool_support import KEPTAB, MarsTable, Scratch, example, np, run_tool

import keptab.bodies  # noqa: E402
import keptab.table  # noqa: E402

CERES = ("(1) Ceres", "minor-planet line 1 of ceres.mpcorb, epoch 2025-05-05 TT",
         {"H": 3.34, "G": 0.12})
EARTH = ("Earth-Moon barycentre", "mean elements of the planet table for 2025-08-01T00:00",
         {"planet": "earth"})


class AnnotationTest(Scratch):

    def test_block_reads_back(self):
        text = "\n".join(["junk before"] + keptab.bodies.annotation_lines(CERES, EARTH)
                         + ["", "other notes: observed name: not this"]) + "\n"
        names = keptab.bodies.parse_annotations(text)
        self.assertEqual(names["observed"], dict(zip(("name", "source", "magnitude"), CERES)))
        self.assertEqual(names["observer"], dict(zip(("name", "source", "magnitude"), EARTH)))

    def test_texts_that_name_nothing(self):
        cases = {"no block": "observed name: Mars\n",
                 "empty": "",
                 "title only": keptab.bodies.BLOCK_TITLE + "\n"}
        for what, text in cases.items():
            self.assertEqual(keptab.bodies.parse_annotations(text), {}, what)
        # A magnitude that does not read is no magnitude; CR LF lines read.
        text = (keptab.bodies.BLOCK_TITLE + "\r\n  observed name: X\r\n"
                "  observed magnitude: H=1\r\n")
        self.assertEqual(keptab.bodies.parse_annotations(text),
                         {"observed": {"name": "X", "magnitude": None}})

    def test_breaks_other_than_a_line_feed_stay_in_the_name(self):
        # str.splitlines also breaks at these; the block's lines end in LF.
        for char in "\x0b\x0c\x1c\x1d\x1e\x85\u2028":
            with self.subTest(char=repr(char)):
                text = (keptab.bodies.BLOCK_TITLE + "\n  observed name: Ce%sres\n"
                        "  observer name: Earth\n" % char)
                self.assertEqual(keptab.bodies.parse_annotations(text),
                                 {"observed": {"name": "Ce%sres" % char},
                                  "observer": {"name": "Earth"}})

    def test_names_are_one_printable_line(self):
        lines = keptab.bodies.annotation_lines(("C/2020 F3 (NEOWISE)\n\u00e9", "a\tb", None),
                                               EARTH)
        self.assertEqual(lines[1], "  observed name: C/2020 F3 (NEOWISE)??")
        self.assertEqual(lines[2], "  observed source: a?b")
        self.assertEqual(lines[3], "  observed magnitude: none")
        # No break that str.splitlines knows gets into a name.
        lines = keptab.bodies.annotation_lines(("a\x0b\x0c\x1c\x1d\x1e\x85\u2028\x1bb",
                                                "", None), EARTH)
        self.assertEqual(lines[1], "  observed name: a????????b")


class ReadTest(Scratch):

    def test_numbers_from_keptabs_reader_names_from_the_block(self):
        # The block names; the numbers are those keptab reads, here from a
        # file whose fourth line holds the count in a form only keptab's
        # reader takes as 153 ("153,").
        text = example("ceres-2025").split("\n")
        text[3] = "153,   days"
        path = self.write("datos.dat", "\n".join(text[:5] + keptab.bodies.annotation_lines(
            CERES, EARTH)) + "\n")
        bodies = keptab.bodies.read_bodies(path)
        self.assertEqual((bodies.first_day, bodies.day_count), (2460888.5, 153))
        self.assertEqual(bodies.observed.elements["a"], 2.7656)
        self.assertEqual(bodies.observed.magnitude, {"H": 3.34, "G": 0.12})
        self.assertEqual(bodies.title(), "(1) Ceres seen from the Earth-Moon barycentre")
        self.assertTrue(bodies.named)

    def test_a_file_without_the_block(self):
        bodies = keptab.bodies.read_bodies(self.write("datos.dat", "\n".join(
            example("ceres-2025").split("\n")[:4]) + "\n"))
        self.assertFalse(bodies.named)
        self.assertIsNone(bodies.title())
        self.assertIsNone(bodies.observed.magnitude)

    def test_refusals(self):
        os.mkfifo(os.path.join(self.directory, "fifo"))
        cases = {"missing": os.path.join(self.directory, "none.dat"),
                 "fifo": os.path.join(self.directory, "fifo"),
                 "refused": self.write("bad.dat", "1 2 3\n")}
        for what, path in cases.items():
            with self.assertRaises(keptab.bodies.BodiesError, msg=what) as caught:
                keptab.bodies.read_bodies(path)
            self.assertIn(path, str(caught.exception))
            self.assertNotIn("\n", str(caught.exception))


@unittest.skipIf(np is None, "numpy is not installed")
class DescribedRunTest(Scratch):
    """keptab.bodies.described_run, on the runs of the tool's own pass."""

    def table_of(self, text, name):
        directory = os.path.join(self.directory, name)
        os.mkdir(directory)
        with open(os.path.join(directory, "datos.dat"), "w") as stream:
            stream.write(text)
        subprocess.run([KEPTAB], cwd=directory, check=True, timeout=60)
        return os.path.join(directory, "NOVU.DAT")

    def test_the_run_a_file_describes(self):
        ceres = example("ceres-2025")
        table = self.table_of(ceres, "ceres")
        reader = keptab.table.summary(table)
        bodies, run, note = keptab.bodies.described_run(table, None, reader)
        self.assertEqual((bodies.title(), run, note),
                         ("(1) Ceres seen from the Earth-Moon barycentre", 1, None))
        # Another run shown, or other days: not named, one line says why.
        self.assertEqual(keptab.bodies.described_run(table, None, reader, 2)[2],
                         "bodies not named: %s describes the last run, not run 2"
                         % keptab.bodies.default_elements_path(table))
        cases = [("152 days", ceres.replace("153   ", "152   "),
                  "describes 152 days from 2460888.50; the table's last run has 153 from "
                  "2460888.50"),
                 ("another first day", ceres.replace("2460888.5   first", "2460889.5   first"),
                  "describes 153 days from 2460889.50; the table's last run has 153 from "
                  "2460888.50"),
                 # The table prints the day with two decimals: the same run.
                 ("a day within the print", ceres.replace("2460888.5   first",
                                                          "2460888.504   first"), None)]
        for case, text, words in cases:
            with self.subTest(case):
                other = self.write(case.replace(" ", "-") + ".dat", text)
                bodies, run, note = keptab.bodies.described_run(table, other, reader)
                if words is None:
                    self.assertEqual((run, note), (1, None))
                else:
                    self.assertEqual((bodies, run), (None, None))
                    self.assertEqual(note, "bodies not named: %s %s" % (other, words))
        # A fractional first day: 0.015 prints as 0.01, the table's first
        # line, (0.015 - 1) + 1, as 0.02.
        table = self.table_of(ceres.replace("2460888.5   first", "0.015   first"), "fraction")
        self.assertEqual(keptab.bodies.described_run(table, None, keptab.table.summary(table))
                         [1:], (1, None))

    def test_nothing_to_say(self):
        table = self.table_of(example("ceres-2025"), "ceres")
        reader = keptab.table.summary(table)
        elsewhere = os.path.join(self.directory, "elsewhere", "NOVU.DAT")
        self.assertEqual(keptab.bodies.described_run(elsewhere, None, reader),
                         (None, None, None))
        hand = self.write("hand.dat", "\n".join(example("ceres-2025").split("\n")[:4]) + "\n")
        self.assertEqual(keptab.bodies.described_run(table, hand, reader)[2],
                         "bodies not named: %s does not name them (keptab-elements writes "
                         "the names)" % hand)
        missing = os.path.join(self.directory, "x")
        self.assertIn("cannot read", keptab.bodies.described_run(table, missing, reader)[2])


@unittest.skipIf(np is None, "numpy is not installed")
class TwoBodyTest(unittest.TestCase):

    def test_keplers_equation_is_solved_for_every_ellipse(self):
        import keptab.twobody
        mean = np.linspace(-40.0, 40.0, 20001)
        for e in (0.0, 0.0167, 0.5, 0.9, 0.967, 0.999178, 0.9999999):
            with self.subTest(e=e):
                ecc = keptab.twobody.eccentric_anomaly(e, mean)
                np.testing.assert_allclose(ecc - e * np.sin(ecc), mean, rtol=0, atol=1e-12)


class PlacingFaultTest(unittest.TestCase):

    def test_elements_that_place_a_body_on_no_ellipse(self):
        import keptab.twobody
        mars = dict(zip(keptab.bodies.ELEMENT_NAMES,
                        (1.5237, 0.0934, 1.85, 286.7, 49.5, 115.1, 2461345.5, 3.2e-7)))
        self.assertIsNone(keptab.twobody.placing_fault(mars, (2461345.5, 2461374.5)))
        cases = [("mass", -3.0, "mass is -3.0 solar masses, 1 + mass not positive"),
                 ("mass", -1.0, "1 + mass not positive"),
                 ("e", 1.5, "e is 1.5, 1 or more"), ("e", 1.0, "1 or more"),
                 ("a", -1.0, "a is -1.0 AU, not positive"), ("a", 0.0, "not positive"),
                 ("a", 9e307, "too large"), ("a", 1e151, "too large"),
                 ("a", 1e-300, "too small for a finite mean motion"),
                 ("m0", float("nan"), "m0 is nan, not a finite number"),
                 ("epoch", float("inf"), "not a finite number")]
        for key, value, words in cases:
            with self.subTest(key=key, value=value):
                fault = keptab.twobody.placing_fault(dict(mars, **{key: value}))
                self.assertIn(words, fault or "")
        # Tiny and huge but workable: keptab prints rows for these.
        for a in (1e-205, 1e-100, 1e6, 1e149):
            self.assertIsNone(keptab.twobody.placing_fault(dict(mars, a=a), (2461345.5,)), a)
        # A mean motion that overflows the mean anomaly far from the epoch.
        self.assertIn("mean anomaly", keptab.twobody.placing_fault(
            dict(mars, a=1e-205), (2461345.5 + 1e9,)))

    @unittest.skipIf(np is None, "numpy is not installed")
    def test_positions_of_no_ellipse_are_not_numbers(self):
        import keptab.twobody
        earth = dict(zip(keptab.bodies.ELEMENT_NAMES,
                         (1.0, 0.0167, 0.0, 103.0, 0.0, 297.0, 2461345.5, 3e-6)))
        for key, value in (("mass", -3.0), ("e", 1.5), ("a", -1.0), ("a", 0.0), ("a", 9e307)):
            with self.subTest(key=key, value=value):
                place = keptab.twobody.positions(dict(earth, **{key: value}), [2461345.5, 2.0])
                self.assertEqual(place.shape, (2, 3))
                self.assertTrue(np.isnan(place).all())


@unittest.skipIf(np is None, "numpy is not installed")
class UnplacedBodiesTest(Scratch):
    """Element files keptab tabulates (nan or asterisk rows) whose bodies lie
    on no ellipse: the tools read their tables, name no run and say why in
    one line, never a traceback."""

    @classmethod
    def setUpClass(cls):
        result = run_tool("keptab-elements", "--observed", "mars", "--observer", "earth",
                          "--from", "2026-11-01", "--days", "30", "--planets", "mean",
                          "-o", "-")
        assert result.returncode == 0, result.stderr
        cls.mars = result.stdout

    def edited(self, line, field, value):
        lines = self.mars.split("\n")
        words = lines[line].split(" ")
        words[field] = value
        lines[line] = " ".join(words)
        return "\n".join(lines)

    def run_tools(self, text, name):
        directory = os.path.join(self.directory, name)
        os.mkdir(directory)
        with open(os.path.join(directory, "datos.dat"), "w") as stream:
            stream.write(text)
        subprocess.run([KEPTAB], cwd=directory, check=True, timeout=60,
                       stdout=subprocess.DEVNULL)
        env = dict(os.environ, MPLCONFIGDIR=self.directory)
        return {tool: run_tool(tool, *args, cwd=directory, env=env)
                for tool, args in (("keptab-csv", ()), ("keptab-events", ()),
                                   ("keptab-plot", ("-o", "p.png")))}

    def test_no_run_named_one_line_says_why(self):
        cases = [("observer mass -3", 1, 7, "-3", "observer", "1 + mass not positive"),
                 ("observer e 1.5", 1, 1, "1.5", "observer", "e is 1.5"),
                 ("observer a -1", 1, 0, "-1", "observer", "a is -1.0 AU"),
                 ("observer a 0", 1, 0, "0", "observer", "a is 0.0 AU"),
                 ("observed e 1.5", 0, 1, "1.5", "observed body", "e is 1.5"),
                 ("observed a 9e307", 0, 0, "9e307", "observed body", "too large")]
        for case, line, field, value, role, words in cases:
            with self.subTest(case):
                results = self.run_tools(self.edited(line, field, value), case.replace(" ", "-"))
                for tool, result in results.items():
                    self.assertEqual(result.returncode, 0, "%s: %s" % (tool, result.stderr))
                    self.assertNotIn("Traceback", result.stderr, tool)
                    why = [w for w in result.stderr.splitlines() if "bodies not named" in w]
                    self.assertEqual(len(why), 1, "%s: %s" % (tool, result.stderr))
                    self.assertIn("datos.dat places the %s on no ellipse (" % role, why[0])
                    self.assertIn(words, why[0])
                csv = results["keptab-csv"].stdout.splitlines()
                self.assertEqual(len(csv), 31)
                self.assertTrue(all(row.endswith(",,,") or row.endswith(",,") for row in csv[1:]))
                self.assertNotIn("Mars", results["keptab-events"].stdout)

    def test_a_block_that_names_one_body(self):
        start = self.mars.index(keptab.bodies.BLOCK_TITLE)
        end = self.mars.index("\n\n", start)
        text = (self.mars[:start] + keptab.bodies.BLOCK_TITLE + "\n  observed name: Ceres"
                + self.mars[end:])
        results = self.run_tools(text, "partial")
        for tool, result in results.items():
            self.assertEqual((result.returncode, result.stderr), (0, ""), tool)
        rows = [row.split(",") for row in results["keptab-csv"].stdout.splitlines()]
        observed = rows[0].index("observed")
        self.assertEqual(rows[0][observed + 1], "observer")
        self.assertTrue(all(row[observed:observed + 2] == ["Ceres", ""] for row in rows[1:]),
                        rows[1])


@unittest.skipIf(np is None, "numpy is not installed")
class ObserverPlaceTest(MarsTable):

    def test_sun_direction_gives_the_tables_elongation_and_longitude(self):
        # The observer's place, solved here to convergence, with the
        # observed body's, must give back keptab's ecliptic longitude and
        # its elongation: the angle between the Sun and the body seen from
        # the observer.
        bodies = keptab.bodies.read_bodies(os.path.join(self.directory, "datos.dat"))
        rows = np.array([[float(line[a:b]) for a, b in ((0, 12), (36, 48), (48, 60), (82, 90))]
                         for line in self.lines])
        days, lon, lat, elong = rows.T
        look = (keptab.bodies.heliocentric_positions(bodies.observed.elements, days)
                - keptab.bodies.heliocentric_positions(bodies.observer.elements, days))
        our_lon = np.degrees(np.arctan2(look[1], look[0])) % 360.0
        np.testing.assert_allclose(our_lon, lon, atol=2e-6)
        body = np.array([np.cos(np.radians(lat)) * np.cos(np.radians(lon)),
                         np.cos(np.radians(lat)) * np.sin(np.radians(lon)),
                         np.sin(np.radians(lat))])
        sun = keptab.bodies.sun_direction(bodies, days)
        angle = np.degrees(np.arccos(np.clip(np.sum(sun * body, axis=0), -1.0, 1.0)))
        np.testing.assert_allclose(angle, elong, atol=1e-3)


if __name__ == "__main__":
    unittest.main()

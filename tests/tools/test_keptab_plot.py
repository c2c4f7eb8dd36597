"""End-to-end tests of keptab-plot: the Mars picture, the default output,
skipped fields, --help, a table of two runs drawn one run at a time, the
refusals, the three formats, the layout of the labels and markers, the
curves' decimation and the bodies named in the title.

The layout is the tool's picture described by keptab.plot.layout.describe,
written by keptab_plot_layout.py, which runs the tool as its script does:
the boxes of every label, marker, legend and panel in pixels of the
picture, as matplotlib's renderer measured them.
"""

import itertools
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from tool_support import KEPTAB, MarsTable, Scratch, TwoRuns, example, np, run_tool

# Runs keptab-plot and writes the layout of its picture.
LAYOUT_RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "keptab_plot_layout.py")


# A panel that holds a curve has well over this many strongly coloured
# pixels at 1400 x 1000; axes, grid and text are grey, and a legend's line
# samples alone stay far below it.
COLOURED_PIXELS_OF_A_CURVE = 800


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



class PlotTest(MarsTable):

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
        # Away from the Mars run's datos.dat, which would not describe it.
        os.makedirs(os.path.join(self.directory, "alone"), exist_ok=True)
        lines = self.write_fixture("alone/same.dat", [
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



class TwoRunPlotTest(TwoRuns):
    """The plot of a table holding two runs draws the last unless --run
    picks another, and says so in one line."""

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


# The comet's line of the fixed-column comet export.
NEOWISE = ("    C         2020 07 03.6778  0.294654  0.999178   37.2786   61.0103  128.9375  "
           "20200701  12.0  3.2  C/2020 F3 (NEOWISE)")


def keptab_in(directory, datos):
    """Runs keptab on the element text datos in directory; the table's path."""
    with open(os.path.join(directory, "datos.dat"), "w") as stream:
        stream.write(datos)
    subprocess.run([KEPTAB], cwd=directory, check=True, timeout=60)
    return os.path.join(directory, "NOVU.DAT")


def mars_elements(first_day, days):
    """The Mars example's two bodies, for other days."""
    bodies = example("mars-from-earth").split("\n")[:2]
    return "\n".join(bodies + [first_day, str(days)]) + "\n"


def drawn(test, table, *args, output=None, status=0):
    """Runs the tool on table with the layout written; returns (result,
    layout or None, output)."""
    output = output or os.path.join(os.path.dirname(table), "picture.svg")
    layout = os.path.join(os.path.dirname(output), "layout.json")
    if os.path.exists(layout):
        os.unlink(layout)
    result = subprocess.run([sys.executable, LAYOUT_RUNNER, layout, "-o", output, *args, table],
                            capture_output=True, text=True, timeout=300)
    test.assertEqual(result.returncode, status, result.stderr)
    test.assertNotIn("Traceback", result.stderr)
    if status:
        return result, None, output
    with open(layout) as stream:
        return result, json.load(stream), output


def overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def layout_faults(layout):
    """What a printer would reject: labels on one another, under a legend
    or out of their panel; markers out of their panel or under a legend;
    a marked event without its date in a label of its panel."""
    faults = []
    panels = layout["panels"]
    labels = [(name, label) for name, panel in panels.items() for label in panel["labels"]]
    for (one, a), (other, b) in itertools.combinations(labels, 2):
        if overlap(a["box"], b["box"]):
            faults.append("labels overlap: %r (%s), %r (%s)" % (a["text"], one, b["text"],
                                                               other))
    legends = [panel["legend"] for panel in panels.values() if panel["legend"]]
    for name, panel in panels.items():
        x0, y0, x1, y1 = panel["frame"]
        for label in panel["labels"]:
            b = label["box"]
            if not (b[0] >= x0 - 0.5 and b[2] <= x1 + 0.5 and b[1] >= y0 - 0.5 and
                    b[3] <= y1 + 0.5):
                faults.append("label out of its panel: %r (%s)" % (label["text"], name))
            if any(overlap(b, legend) for legend in legends):
                faults.append("label under a legend: %r" % label["text"])
        for marker in panel["markers"]:
            (x, y), r = marker["xy"], marker["size"] / 2
            box = [x - r, y - r, x + r, y + r]
            what = "%s %s (%s)" % (marker["family"], marker["date"], name)
            if not (box[0] >= x0 and box[2] <= x1 and box[1] >= y0 and box[3] <= y1):
                faults.append("marker out of its panel: " + what)
            if any(overlap(box, legend) for legend in legends):
                faults.append("marker under a legend: " + what)
            if marker["date"] and not any(marker["date"] in label["dates"]
                                          for label in panel["labels"]):
                faults.append("marker without its date: " + what)
    return faults


def marked(layout, panel, family):
    return sorted(m["date"] for m in layout["panels"][panel]["markers"]
                  if m["family"] == family and m["date"])


class PlotRefusalTest(MarsTable):
    """Each fault found by trial ends in one line and a non-zero status,
    writes no picture and leaves the table as it was."""

    def test_refusals(self):
        table_as_png = os.path.join(self.directory, "t.png")
        shutil.copy(self.table, table_as_png)
        link = os.path.join(self.directory, "link.svg")
        if not os.path.lexists(link):
            os.symlink(self.table, link)
        scratch = tempfile.mkdtemp(prefix="keptab-plot-", dir=self.directory)
        far_days = keptab_in(scratch, mars_elements("1e13", 10))
        picture = os.path.join(self.directory, "refused.png")
        cases = [
            ("resolution too high", ["-o", picture, "--dpi", "1e6", self.table], 2,
             "argument --dpi: a resolution of 20 to 400"),
            ("resolution too low", ["-o", picture, "--dpi", "0.001", self.table], 2,
             "argument --dpi: a resolution of 20 to 400"),
            ("title not mathtext", ["-o", picture, "-t", "$\\frac{$", self.table], 2,
             "the title cannot be drawn"),
            ("title too long", ["-o", picture, "-t", "a" * 100000, self.table], 2,
             "a title of 100000 characters"),
            ("dates every 1e-9 days", ["-o", picture, "--label-every", "1e-9", self.table], 2,
             "at most 500"),
            ("suffix of another format", ["-o", os.path.join(self.directory, "x.jpg"),
                                          self.table], 2, "PNG, SVG or PDF"),
            ("output is the table, by default", [table_as_png], 1,
             "t.png is the input %s: refusing to write over it" % table_as_png),
            ("output is the table through a link", ["-o", link, self.table], 1,
             "link.svg is the input %s: refusing to write over it" % self.table),
            ("no readable day", ["-o", picture, far_days], 1, "has no readable day"),
        ]
        with open(self.table, "rb") as stream:
            table_bytes = stream.read()
        for case, args, status, message in cases:
            with self.subTest(case=case):
                result = run_tool("keptab-plot", *args)
                self.assertEqual(result.returncode, status, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("keptab-plot: error: "), lines[0])
                self.assertIn(message, lines[0])
                self.assertFalse(os.path.exists(picture))
                self.assertFalse(os.path.exists(os.path.join(self.directory, "x.jpg")))
                for path in (self.table, table_as_png):
                    with open(path, "rb") as stream:
                        self.assertEqual(stream.read(), table_bytes)

    def test_first_and_last_rows_without_a_day(self):
        rows = [list(line) for line in self.lines]
        rows[0][0:12] = "*" * 12
        rows[-1][0:12] = "-nan".rjust(12)
        table = self.write_fixture("no-end-days.dat", ["".join(row) for row in rows])
        result, layout, _ = drawn(self, table)
        self.assertEqual(result.stderr.splitlines(),
                         ["keptab-plot: warning: skipped 2 fields holding asterisks or "
                          "not-a-number text (2 in day)"])
        self.assertIn("2000-01-02 to 2002-03-09, 798 days", layout["title"])


class PlotFormatTest(MarsTable):
    """-o writes the format its suffix names."""

    def test_formats(self):
        for name, start in (("mars.png", b"\x89PNG\r\n\x1a\n"), ("mars.pdf", b"%PDF-"),
                            ("mars.svg", b"<?xml"), ("MARS.SVG", b"<?xml"),
                            ("mars", b"\x89PNG\r\n\x1a\n")):
            with self.subTest(name=name):
                output = os.path.join(self.directory, name)
                result = run_tool("keptab-plot", "-o", output, "-t", "Mars & more",
                                  self.table)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                with open(output, "rb") as stream:
                    self.assertTrue(stream.read().startswith(start))
                if name.lower().endswith(".svg"):
                    root = ElementTree.parse(output).getroot()
                    self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
                    titles = [element.text for element in root.iter()
                              if element.tag == "{http://purl.org/dc/elements/1.1/}title"]
                    self.assertEqual(titles[0], "Mars & more")  # then matplotlib's own


class PlotLayoutTest(Scratch):
    """Every label clear of every other, of the legends and inside its
    panel; every marker inside its panel, clear of the legends and dated."""

    def test_examples(self):
        for name in ("mars-from-earth", "venus-from-earth", "halley-1986",
                     "jupiter-from-earth", "ceres-2025", "encke-2023"):
            with self.subTest(example=name):
                directory = tempfile.mkdtemp(dir=self.directory)
                table = keptab_in(directory, example(name))
                _, layout, _ = drawn(self, table)
                self.assertEqual(layout_faults(layout), [])

    def test_jupiter_2026_to_2029(self):
        # Four oppositions near the 180-degree edge of their panel, four
        # conjunctions near the 0-degree one, a closest approach each year.
        table = keptab_in(self.directory, self.elements(
            "--observed", "jupiter", "--observer", "earth", "--from", "2026-01-01",
            "--to", "2029-12-31"))
        _, layout, _ = drawn(self, table)
        self.assertEqual(layout_faults(layout), [])
        for family, panel in (("opposition", "angles"), ("conjunction", "angles"),
                              ("closest", "distances")):
            years = sorted({date[:4] for date in marked(layout, panel, family)})
            self.assertEqual(years, ["2026", "2027", "2028", "2029"], family)
        self.assertEqual([panel["notes"] for panel in layout["panels"].values()
                          if panel["notes"] and panel is not layout["panels"]["sky"]], [])

    def test_the_events_of_the_listing_at_its_times(self):
        # Mars 2026-11 to 2027-05: the 2027 opposition and its neighbours,
        # as keptab-events lists them, marked where the listing puts them.
        table = keptab_in(self.directory, self.elements(
            "--observed", "mars", "--observer", "earth", "--from", "2026-11-01",
            "--to", "2027-05-31"))
        listing = run_tool("keptab-events", table)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        listed = {(line[:16].replace(" ", "T"), re.split(r"\s{2,}", line.strip())[-1])
                  for line in listing.stdout.splitlines()[2:]}
        _, layout, _ = drawn(self, table)
        self.assertEqual(layout_faults(layout), [])
        marked = {(m["time"], m["event"]): m for panel in layout["panels"].values()
                  for m in panel["markers"] if m["time"]}
        self.assertLessEqual(set(marked), listed)
        for name in ("opposition in longitude", "closest approach",
                     "stationary in longitude, turning retrograde",
                     "stationary in longitude, turning direct"):
            with self.subTest(event=name):
                times = [time for time, event in listed if event == name]
                self.assertEqual(len(times), 1, listing.stdout)
                self.assertIn((times[0], name), marked)
        for (time, event), marker in marked.items():
            if marker["family"] in ("opposition", "conjunction", "closest", "quadrature"):
                day = np.datetime64(time) - np.datetime64("2000-01-01T12:00")
                self.assertAlmostEqual(marker["x"], 2451545.0 + day / np.timedelta64(1, "D"),
                                       delta=1 / 1440.0)

    def test_dates_on_a_zoomed_track_stand_apart(self):
        # Venus' loop of 2026 for 60 days: the track's dates and the
        # stationary points' fall within days of each other.
        table = keptab_in(self.directory, self.elements(
            "--observed", "venus", "--observer", "earth", "--from", "2026-09-01",
            "--days", "90"))
        _, layout, _ = drawn(self, table, "--from", "2026-09-20", "--to", "2026-11-20")
        self.assertEqual(layout_faults(layout), [])
        days = sorted(np.datetime64(text.split()[-1])
                      for text in (label["text"] for label in
                                   layout["panels"]["sky"]["labels"])
                      if text[-10:-6].isdigit())
        self.assertGreater(min(np.diff(days)), np.timedelta64(1, "D"), days)


class PlotDecimationTest(Scratch):
    """A long table draws a few thousand points a curve, and each curve
    keeps the least and greatest value of its column."""

    def test_thirty_thousand_days(self):
        table = keptab_in(self.directory, mars_elements("2451545.0", 30000))
        _, layout, _ = drawn(self, table, output=os.path.join(self.directory, "long.png"))
        with open(table, "rb") as stream:
            lines = np.frombuffer(stream.read(), dtype="S106")
        fields = {"from the Sun": (60, 71), "from the observer": (71, 82),
                  "elongation from the Sun": (82, 90), "phase angle": (90, 98)}
        curves = {curve["label"]: curve for panel in layout["panels"].values()
                  for curve in panel["curves"]}
        for label, (first, last) in fields.items():
            with self.subTest(curve=label):
                column = np.array([float(line[first:last]) for line in lines])
                curve = curves[label]
                self.assertLessEqual(curve["points"], 4000)
                self.assertEqual((curve["least"], curve["greatest"]),
                                 (column.min(), column.max()))


    def test_a_run_too_long_to_hold_after_a_short_one(self):
        # A run of 250,000 days is read block by block: the one before it
        # is left behind, its curves keep their extremes (the magnitude's
        # too) and its track is dated at round years.
        import keptab.sky
        keptab_in(self.directory, mars_elements("2451545.0", 30))
        table = keptab_in(self.directory, mars_elements("2451545.0", 250000))
        result, layout, _ = drawn(self, table, "--magnitude", "H=-1.5,G=0.15",
                                  output=os.path.join(self.directory, "long.png"))
        self.assertIn("holds 2 runs", result.stderr)
        self.assertIn("drawing run 2", result.stderr)
        self.assertIn("(run 2 of 2): 2000-01-01 to 2684-06-22, 250000 days", layout["title"])
        with open(table, "rb") as stream:
            lines = np.frombuffer(stream.read(), dtype="S106")[30:]
        fields = {"from the Sun": (60, 71), "from the observer": (71, 82),
                  "elongation from the Sun": (82, 90), "phase angle": (90, 98),
                  "illuminated fraction": (98, 104)}
        columns = {label: np.array([float(line[first:last]) for line in lines])
                   for label, (first, last) in fields.items()}
        columns["apparent magnitude"] = keptab.sky.apparent_magnitude(
            {"H": -1.5, "G": 0.15}, columns["from the Sun"], columns["from the observer"],
            columns["phase angle"])
        curves = {curve["label"]: curve for panel in layout["panels"].values()
                  for curve in panel["curves"]}
        for label, column in columns.items():
            with self.subTest(curve=label):
                curve = curves[label]
                self.assertLessEqual(curve["points"], 4000)
                self.assertEqual((curve["least"], curve["greatest"]),
                                 (column.min(), column.max()))
        texts = [label["text"] for label in layout["panels"]["sky"]["labels"]]
        self.assertIn("2000-01-01", texts)
        self.assertIn("2684-06-22", texts)
        years = [text for text in texts if text not in ("2000-01-01", "2684-06-22")]
        self.assertTrue(years, texts)
        for text in years:
            self.assertRegex(text, r"^2[1-6]00-01-01$")
        for panel in ("sky", "distances", "angles", "magnitude"):
            self.assertRegex(" ".join(layout["panels"][panel]["notes"]), r"about \d+ events")


class PlotBodiesTest(Scratch):
    """The title names both bodies when the element file describes the
    run drawn; otherwise one line says why and the title names none."""

    def test_title_names_the_bodies(self):
        table = keptab_in(self.directory, self.elements(
            "--observed", "jupiter", "--observer", "earth", "--from", "2026-01-01",
            "--days", "400"))
        result, layout, output = drawn(self, table)
        self.assertEqual(result.stderr, "")
        title = "Jupiter seen from the Earth-Moon barycentre"
        self.assertTrue(layout["title"].startswith(title), layout["title"])
        root = ElementTree.parse(output).getroot()
        self.assertIn(title, [element.text for element in root.iter()
                              if element.tag == "{http://purl.org/dc/elements/1.1/}title"][0])
        self.assertIn("magnitude", layout["panels"])

        other = os.path.join(self.directory, "other.dat")
        with open(other, "w") as stream:
            stream.write(self.elements("--observed", "jupiter", "--observer", "earth",
                                             "--from", "2026-01-01", "--days", "401"))
        result, layout, _ = drawn(self, table, "--elements", other)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn("keptab-plot: warning: bodies not named: %s describes 401 days" % other,
                      lines[0])
        self.assertFalse(layout["title"].startswith("Jupiter"), layout["title"])
        self.assertNotIn("magnitude", layout["panels"])

    def test_the_days_keptab_cannot_follow_are_shaded(self):
        # C/2020 F3 (NEOWISE), e 0.999178, through perihelion: keptab's
        # fixed-step Kepler solution falls short on every day of the run.
        comets = self.write("comets.txt", NEOWISE + "\n")
        table = keptab_in(self.directory, self.elements(
            "--observed", "comet:%s:neowise" % comets, "--observer", "earth",
            "--from", "2020-06-01", "--to", "2020-09-30"))
        result, layout, _ = drawn(self, table)
        self.assertEqual(result.stderr, "")
        self.assertTrue(layout["title"].startswith("C/2020 F3 (NEOWISE) seen from the "
                                                   "Earth-Moon barycentre"), layout["title"])
        self.assertIn("shaded: 122 days where keptab's fixed-step Kepler solution is off by "
                      "more than 1″", layout["title"])
        self.assertEqual(layout["shaded_days"], 122)
        self.assertIn("magnitude", layout["panels"])
        self.assertEqual(layout_faults(layout), [])
        # A title of one's own keeps the line on the shading under it.
        result, layout, _ = drawn(self, table, "-t", "NEOWISE in the summer of 2020")
        self.assertEqual(result.stderr, "")
        self.assertTrue(layout["title"].startswith("NEOWISE in the summer of 2020\nshaded: "
                                                   "122 days where keptab's fixed-step Kepler "
                                                   "solution is off by more than 1″"),
                        layout["title"])
        self.assertEqual(layout_faults(layout), [])
        # Jupiter's run is not shaded.
        result, layout, _ = drawn(self, keptab_in(tempfile.mkdtemp(dir=self.directory),
                                                  self.elements("--observed", "jupiter",
                                                                "--observer", "earth",
                                                                "--from", "2026-01-01",
                                                                "--days", "30")))
        self.assertEqual((layout["shaded_days"], "shaded" in layout["title"]), (0, False))


if __name__ == "__main__":
    unittest.main()

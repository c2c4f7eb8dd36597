"""End-to-end tests of keptab-plot: the Mars picture, the default output,
skipped fields, --help, and a table of two runs drawn one run at a time."""

import os
import unittest

from tool_support import MarsTable, TwoRuns, run_tool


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


if __name__ == "__main__":
    unittest.main()

"""keptab-night end to end: the listing, its CSV, the rows, the chart and
the faults, run as a user's shell runs it."""

import csv
import io
import os
import shutil
import subprocess
import unittest

import tool_support
from test_keptab_rise_set import Runs


def environments():
    """With LANG set, and unset, and no PYTHONUNBUFFERED."""
    base = {k: v for k, v in os.environ.items() if k not in ("LANG", "PYTHONUNBUFFERED")}
    return [dict(base, LANG="C.UTF-8"), base]


class Night(tool_support.Scratch):

    def setUp(self):
        super().setUp()
        Runs.bodies_and_days("venus")
        for name in ("NOVU.DAT", "datos.dat"):
            shutil.copy(os.path.join(Runs.directory, "venus", name), self.directory)
        self.table = os.path.join(self.directory, "NOVU.DAT")

    def night(self, *args, env=None):
        return tool_support.run_tool("keptab-night", *args, cwd=self.directory, env=env)

    def test_listing_and_csv_agree(self):
        for env in environments():
            listing = self.night("--site", "64.8,-147.7", env=env)
            self.assertEqual(listing.returncode, 0, listing.stderr)
            self.assertEqual(listing.stderr, "")
            lines = listing.stdout.splitlines()
            self.assertEqual(len(lines), 3 + 121)
            self.assertIn("UT-10 h", lines[0])
            self.assertTrue(any("always up" in line for line in lines))
            self.assertTrue(any("no dark" in line for line in lines))
        table = self.night("--site", "64.8,-147.7", "--csv")
        rows = list(csv.DictReader(io.StringIO(table.stdout)))
        self.assertEqual(len(rows), 121)
        for line, row in zip(lines[3:], rows):
            self.assertEqual(line[:10], row["date"])
            # (A time whose seconds round to :30 may show either minute.)
            if row["rise_local"] and not row["rise_local"].endswith(":30"):
                h, m, sec = (int(x) for x in row["rise_local"][11:].split(":"))
                minutes = h * 60 + m + (sec >= 30)
                self.assertEqual(line[12:17], "%02d:%02d" % divmod(minutes, 60))
            self.assertEqual("always up" in line, row["up"] == "always up")
            self.assertEqual("no dark" in line, row["dark_from_ut"] == "")

    def test_rows_and_step(self):
        result = self.night("--site", "40.4,-3.7", "--rows")
        rows = list(csv.DictReader(io.StringIO(result.stdout)))
        self.assertEqual(len(rows), 121)
        self.assertEqual(rows[0]["day"], "2461131.500000")
        for row in rows:
            self.assertLessEqual(abs(float(row["alt_airless_deg"])), 90.0)
            refraction = float(row["alt_refracted_deg"]) - float(row["alt_airless_deg"])
            self.assertTrue(0.0 <= refraction < 0.7)
        hourly = self.night("--site", "40.4,-3.7", "--rows", "--step", "60")
        self.assertEqual(len(hourly.stdout.splitlines()), 1 + 120 * 24 + 1)
        wrong = self.night("--site", "40.4,-3.7", "--step", "60")
        self.assertEqual(wrong.returncode, 2)

    def test_chart_and_output_file(self):
        chart = os.path.join(self.directory, "venus.png")
        result = self.night("--site", "40.4,-3.7", "--chart", chart)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "")
        with open(chart, "rb") as stream:
            self.assertEqual(stream.read(8), b"\x89PNG\r\n\x1a\n")
        out = os.path.join(self.directory, "nights.csv")
        result = self.night("--site", "40.4,-3.7", "--csv", "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out) as stream:
            self.assertTrue(stream.readline().startswith("date,rise_ut,"))
        refused = self.night("--site", "40.4,-3.7", "-o", "NOVU.DAT")
        self.assertEqual(refused.returncode, 1)
        self.assertEqual(len(refused.stderr.splitlines()), 1)

    def test_faults_in_one_line(self):
        for args, status in ((("--site", "91,0"), 2), (("--site", "10,-181"), 2),
                             (("--site", "ten,20"), 2), (("--site", "10,20,5,6"), 2),
                             ((), 2), (("--site", "1,2", "missing.dat"), 1)):
            result = self.night(*args)
            self.assertEqual(result.returncode, status, args)
            self.assertTrue(result.stderr.strip().splitlines()[-1].startswith(
                "keptab-night: error: "), result.stderr)
            if args:
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
            self.assertNotIn("Traceback", result.stderr)

    def test_observer_not_the_earth_or_unnamed(self):
        os.remove(os.path.join(self.directory, "datos.dat"))
        unnamed = self.night("--site", "1,2")
        self.assertEqual(unnamed.returncode, 1)
        self.assertEqual(len(unnamed.stderr.splitlines()), 1, unnamed.stderr)
        directory = os.path.join(self.directory, "jupiter")
        os.mkdir(directory)
        result = tool_support.run_tool("keptab-elements", "--observed", "venus", "--observer",
                                       "mars", "--from", "2026-01-01", "--days", "10",
                                       cwd=directory)
        self.assertEqual(result.returncode, 0, result.stderr)
        subprocess.run([tool_support.KEPTAB], cwd=directory, check=True, timeout=60)
        result = tool_support.run_tool("keptab-night", "--site", "1,2", cwd=directory)
        self.assertEqual(result.returncode, 1)
        self.assertIn("not the Earth", result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)


if __name__ == "__main__":
    unittest.main()

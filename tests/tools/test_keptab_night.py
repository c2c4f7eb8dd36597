"""keptab-night end to end: the listing, its CSV, the rows, the chart and
the faults, run as a user's shell runs it."""

import csv
import io
import os
import shutil
import subprocess
import unittest
from unittest import mock

import tool_support
from tool_support import np
from test_keptab_rise_set import Runs, SITES, night_args

import keptab.commands.night
import keptab.site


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


class Blocks(Night):
    """The run worked out a block of days at a time gives every night the
    bytes the whole run gives it."""

    def test_a_block_of_nights_is_the_whole_runs_bit_for_bit(self):
        for planet, site in (("venus", "fairbanks"), ("mars", "madrid")):
            bodies, days = Runs.bodies_and_days(planet)
            where = keptab.site.parse_site(SITES[site])
            whole = keptab.commands.night.Night(bodies, days, where, night_args())
            for lo, hi in ((0, 13), (13, 57), (57, 121), (100, 101)):
                part = keptab.commands.night.Night(bodies, days[lo:hi], where, night_args())
                for group in ("day", "nights"):
                    for name, values in vars(getattr(whole, group)).items():
                        if isinstance(values, np.ndarray) and values.ndim == 1:
                            np.testing.assert_array_equal(
                                getattr(getattr(part, group), name), values[lo:hi],
                                err_msg="%s %s %d-%d %s.%s" % (planet, site, lo, hi, group, name))

    def outputs(self, block, sky_days):
        """The listing, the CSV and the rows every 170 minutes at Fairbanks
        (always up, never up and no dark inside), made block days (or rows)
        at a time, a Sky every sky_days."""
        made = {}
        with mock.patch.object(keptab.commands.night, "NIGHT_BLOCK", block), \
                mock.patch.object(keptab.commands.night, "SKY_DAYS", sky_days):
            for name, extra in (("listing", []), ("csv", ["--csv"]),
                                ("rows", ["--rows", "--step", "170"])):
                path = os.path.join(self.directory, name)
                status = keptab.commands.night.main(
                    [self.table, "--site", SITES["fairbanks"], "-o", path] + extra)
                self.assertEqual(status, 0)
                with open(path, "rb") as stream:
                    made[name] = stream.read()
        return made

    def test_the_seams_of_blocks_do_not_show(self):
        whole = self.outputs(10 ** 6, 10 ** 6)
        self.assertEqual(len(whole["listing"].splitlines()), 3 + 121)
        pieces = self.outputs(7, 16)
        for name in whole:
            self.assertEqual(pieces[name], whole[name], name)


class RunDays(unittest.TestCase):

    def test_days_kept_as_stretches_come_back_the_same(self):
        """A run's days, read in blocks, come back the same numbers in any
        size of block: stretches a day apart across blocks, a gap, the
        days of a table across 2**21 (JD 2097152, the year 1029), which
        the first one plus a whole number misses by a rounding, days that
        are no number left out; a later run starts afresh."""
        stepped, across = 2097150.03, []
        for _ in range(5):
            across.append(float("%.2f" % stepped))  # as keptab prints it and the table reads
            stepped += 1.0
        self.assertNotEqual(across[0] + 3.0, across[3])
        kept = np.concatenate([2451545.0 + np.arange(10.0), 2451600.5 + np.arange(3.0),
                               across])
        days = keptab.commands.night.RunDays()
        days.add(np.array([1.5, 2.5]), np.array([1, 1]))
        for block in (kept[:4], np.concatenate([kept[4:11], [np.nan]]), kept[11:]):
            days.add(block, np.full(len(block), 2))
        self.assertEqual(days.run, 2)
        self.assertEqual(len(days), len(kept))
        for size in (1, 3, 7, 100):
            got = np.concatenate(list(days.blocks(size)))
            self.assertEqual(got.tobytes(), kept.tobytes(), size)
        self.assertEqual(days.first_and_last(), (kept[0], kept[-1]))
        self.assertEqual(days.all().tobytes(), kept.tobytes())


if __name__ == "__main__":
    unittest.main()

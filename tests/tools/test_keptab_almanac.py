"""keptab-events' apparent events (keptab.almanac) against the times
root-found on PyEphem's apparent places (data/almanac_reference.py), and
the listing of an observer or a body off the ecliptic."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from tool_support import EXAMPLES, KEPTAB, SOURCE, np, run_tool

import keptab.almanac
import keptab.commands.events
import keptab.bodies
import keptab.dates

REFERENCE = os.path.join(SOURCE, "tests", "tools", "data", "almanac_reference.txt")
MINUTE = 1.0 / 1440.0
# The bounds: oppositions, conjunctions and greatest elongations, and
# stations (flat turns).
BOUND_MINUTES = {"opposition": 2.0, "conjunction": 2.0, "greatest elongation": 2.0,
                 "stationary": 5.0}
# A station is timed in the run of the nearest other event within this;
# else in a run of its own (with the stations within STATION_GROUP_DAYS).
STATION_REACH_DAYS = 40.0
STATION_GROUP_DAYS = 5.0
HALF_RUN_DAYS = 60


def reference():
    rows = []
    with open(REFERENCE) as stream:
        for line in stream:
            if not line.startswith("#"):
                planet, kind, label, jd, elong = line.rstrip("\n").split("|")
                rows.append((planet, kind, label, float(jd), float(elong)))
    return rows


def listed_events(text):
    """(TT Julian day, label, elongation) of each line of a listing."""
    found = []
    for line in text.split("\n")[3:]:
        match = re.match(r"(\d{4}-\d\d-\d\d \d\d:\d\d)  \S+ \S+ +(\S+) +\S+ +\S+ +\S+  (.*)$",
                         line)
        if match:
            found.append((keptab.dates.parse_day(match.group(1).replace(" ", "T")),
                          match.group(3), float(match.group(2))))
    return found


def ours_of(label, kind):
    """The listing's label of a reference event."""
    if kind == "opposition":
        return ("opposition in longitude",)
    if kind == "conjunction":
        return tuple(w + "conjunction in longitude" for w in ("", "inferior ", "superior "))
    return (label,)


def runs_of(rows):
    """{(planet, first day): [rows timed in that run]}: a 121-day run
    centred on each event, a station timed in its neighbour's run."""
    runs, centres, stations = {}, {}, {}
    for row in rows:
        if row[1] != "stationary":
            first = float(np.floor(row[3] - 0.5) + 0.5) - HALF_RUN_DAYS
            runs.setdefault((row[0], first), []).append(row)
            centres.setdefault(row[0], []).append(first + HALF_RUN_DAYS)
    for row in rows:
        if row[1] != "stationary":
            continue
        near = [c for c in centres.get(row[0], []) if abs(c - row[3]) < STATION_REACH_DAYS]
        grouped = [c for c in stations.get(row[0], []) if abs(c - row[3]) < STATION_GROUP_DAYS]
        if near:
            centre = min(near, key=lambda c: abs(c - row[3]))
        elif grouped:
            centre = grouped[0]
        else:
            centre = float(np.floor(row[3] - 0.5) + 0.5)
            stations.setdefault(row[0], []).append(centre)
        runs.setdefault((row[0], centre - HALF_RUN_DAYS), []).append(row)
    return runs


def listing_of(directory, *args):
    """keptab-events' listing of a fresh run of keptab-elements args."""
    os.makedirs(directory, exist_ok=True)
    result = run_tool("keptab-elements", *args, "-o", "datos.dat", cwd=directory)
    assert result.returncode == 0, result.stderr
    subprocess.run([KEPTAB], cwd=directory, check=True, timeout=60, capture_output=True)
    result = run_tool("keptab-events", cwd=directory)
    assert result.returncode == 0, result.stderr
    return result.stdout


class ReferenceTest(unittest.TestCase):
    """Each event of the reference within its bound, in a 121-day run
    around it."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="keptab-almanac-test-")
        cls.rows = reference()
        cls.found = {}  # reference row -> (our time, elongation) or None
        for k, ((planet, first), rows) in enumerate(sorted(runs_of(cls.rows).items())):
            text = listing_of(os.path.join(cls.scratch, str(k)), "--observed", planet,
                              "--observer", "earth", "--from", "%.1f" % first,
                              "--days", "121")
            listed = listed_events(text)
            for row in rows:
                labels = ours_of(row[2], row[1])
                near = [(abs(t - row[3]), t, e) for t, label, e in listed if label in labels]
                cls.found[row] = min(near)[1:] if near else None

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def test_the_reference_covers_the_runs_asked_for(self):
        kinds = {(planet, kind) for planet, kind, _, _, _ in self.rows}
        for planet in ("mars", "jupiter", "saturn"):
            self.assertLessEqual({(planet, "opposition"), (planet, "stationary")}, kinds)
        for planet in ("venus", "mercury"):
            self.assertLessEqual({(planet, "conjunction"), (planet, "greatest elongation"),
                                  (planet, "stationary")}, kinds)
        self.assertGreater(len(self.rows), 60)

    def test_every_event_within_its_bound(self):
        for row in self.rows:
            with self.subTest(planet=row[0], event=row[2],
                              day=keptab.dates.iso_date(row[3])):
                self.assertIsNotNone(self.found[row])
                # The listing's minutes: half a minute of rounding more.
                off = abs(self.found[row][0] - row[3]) / MINUTE
                self.assertLess(off, BOUND_MINUTES[row[1]] + 0.5)

    def test_jupiter_2026_opposition(self):
        (row,) = [r for r in self.rows if r[0] == "jupiter" and r[1] == "opposition"
                  and r[3] < 2461100.0]
        time, elong = self.found[row]
        self.assertEqual(keptab.dates.iso_date(time), "2026-01-10T08:43")
        # 179.739 degrees, not the geometric 179.546 of the rounded column.
        self.assertLess(abs(elong - row[4]), 0.01)
        self.assertAlmostEqual(row[4], 179.739, delta=0.001)


class AlmanacTest(unittest.TestCase):
    """The full-precision state and the refinement, without the tools."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="keptab-almanac-test-")
        result = run_tool("keptab-elements", "--observed", "jupiter", "--observer", "earth",
                          "--from", "2025-11-11", "--days", "121", "-o", "datos.dat",
                          cwd=cls.scratch)
        assert result.returncode == 0, result.stderr
        cls.bodies = keptab.bodies.read_bodies(os.path.join(cls.scratch, "datos.dat"))
        cls.almanac = keptab.almanac.Almanac(cls.bodies)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def test_the_body_is_observed_places(self):
        # The body's apparent longitude and latitude are keptab-csv's
        # columns (keptab.observed_place) to a few units of their sixth
        # decimal: those take the precession-nutation from a grid (within
        # 7.7 mas, 2.1e-6 degrees) and ERFA's Moon from one, where the
        # almanac takes both at each instant.
        days = 2461000.5 + np.arange(0.0, 121.0, 0.7)
        state = self.almanac.state(days)
        values = keptab.observed_place.Places(self.bodies).values(days)
        lon = np.abs((state["lon"] - values[4] + 180.0) % 360.0 - 180.0)
        self.assertLess(lon.max(), 3e-6)
        self.assertLess(np.abs(state["lat"] - values[5]).max(), 3e-6)
        self.assertLess(np.abs((state["ra"] - values[2] + 12.0) % 24.0 - 12.0).max(), 2e-7)

    def test_the_sun_against_erfa(self):
        # The Sun from the centre of the run's ellipse, against ERFA's own
        # Earth (epv00) with its light time and aberration (ERFA's
        # atci13 chain of a planet at the Sun): within 0.5 arcsec near the
        # osculating day.
        import erfa
        days = 2461050.5 + np.arange(-10.0, 10.5, 0.5)
        state = self.almanac.state(days)
        astrom, _ = erfa.apci13(days, 0.0)
        # The Sun's geocentric direction (epv00's Earth), aberrated.
        sun = erfa.ab(-astrom["eh"], astrom["v"], astrom["em"], astrom["bm1"])
        rbpn = erfa.pnm06a(days, 0.0)
        sun = np.einsum("nij,nj->ni", rbpn, sun)
        eps = erfa.obl06(days, 0.0) + erfa.nut06a(days, 0.0)[1]
        c, s = np.cos(eps), np.sin(eps)
        lon = np.degrees(np.arctan2(c * sun[:, 1] + s * sun[:, 2], sun[:, 0])) % 360.0
        off = np.abs((state["sun_lon"] - lon + 180.0) % 360.0 - 180.0) * 3600.0
        self.assertLess(off.max(), 0.5)

    def test_refinement_to_seconds(self):
        # A crossing and a turn refined from guesses a day off land on
        # the same second.
        for guess in (2461050.0, 2461051.6):
            (time,) = keptab.almanac.refine(self.almanac, [keptab.almanac.Job(
                [guess], "ahead", 360.0, levels=[180.0])])
            self.assertAlmostEqual(float(time[0]), 2461050.8633, delta=2e-4)
            state = self.almanac.state(time)
            self.assertLess(abs(abs(state["ahead"][0]) - 180.0), 1e-6)
        turns = keptab.almanac.refine(self.almanac, [keptab.almanac.Job(
            [2461049.0, 2461050.0], "delta", senses=[-1.0, -1.0])])[0]
        self.assertLess(abs(turns[0] - turns[1]) * 86400.0, 1.0)
        around = self.almanac.state(turns[:1] + np.array([-0.01, 0.0, 0.01]))["delta"]
        self.assertEqual(int(np.argmin(around)), 1)

    def test_apsides_from_the_mean_anomaly(self):
        times, words = self.almanac.apsides(2455000.0, 2461000.0)
        self.assertEqual(words[:2], sorted(words[:2], key=lambda w: times[words.index(w)]))
        for time in times:
            state = self.almanac.state(np.array([time - 1.0, time, time + 1.0]))
            r = state["r"]
            # r at the light's leaving: the turn is within the light time.
            self.assertTrue(r[1] < min(r[0], r[2]) or r[1] > max(r[0], r[2]))


class ListingTest(unittest.TestCase):
    """Listings without an event that takes the observer to be in the
    ecliptic."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="keptab-almanac-test-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def test_the_earth_seen_from_jupiter(self):
        text = listing_of(os.path.join(self.scratch, "earth"), "--observed", "earth",
                          "--observer", "jupiter", "--from", "2026-01-01", "--days", "400")
        lines = text.split("\n")
        self.assertTrue(lines[1].startswith("events: apparent seen from Jupiter's centre"),
                        lines[1])
        self.assertNotIn("in elongation", text)
        labels = [label for _, label, _ in listed_events(text)]
        for label in ("inferior conjunction in longitude", "superior conjunction in longitude",
                      "greatest elongation east", "greatest elongation west"):
            self.assertIn(label, labels)
        # The Earth from Jupiter keeps within 12 degrees of the Sun.
        self.assertLess(max(e for _, _, e in listed_events(text)), 12.0)

    def test_halley_off_the_ecliptic(self):
        directory = os.path.join(self.scratch, "halley")
        os.makedirs(directory)
        shutil.copy(os.path.join(EXAMPLES, "halley-1986", "datos.dat"), directory)
        subprocess.run([KEPTAB], cwd=directory, check=True, timeout=60, capture_output=True)
        result = run_tool("keptab-events", cwd=directory)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("in elongation", result.stdout)
        listed = listed_events(result.stdout)
        # The comet's greatest elongation of April 1986, 30 degrees south
        # of the ecliptic, and its opposition in longitude hours before.
        greatest = [(t, e) for t, label, e in listed if label.startswith("greatest elongation")
                    and 2446530.0 < t < 2446545.0]
        self.assertTrue(result.stdout.endswith(
            keptab.commands.events.SHORTFALL_NOTE), result.stdout)
        opposition = [t for t, label, _ in listed
                      if label == "opposition in longitude" + keptab.commands.events.SHORTFALL_MARK
                      and 2446530.0 < t < 2446545.0]
        self.assertEqual(len(greatest), 1, result.stdout)
        self.assertAlmostEqual(greatest[0][1], 149.7, delta=0.2)
        self.assertEqual(len(opposition), 1, result.stdout)
        self.assertLess(opposition[0], greatest[0][0])


if __name__ == "__main__":
    unittest.main()

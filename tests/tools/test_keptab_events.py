"""Tests of keptab.events and keptab-events on tables keptab wrote.

The reference is computed independently, from the same elements, with
PyEphem: an ephem.EllipticalBody for each body (the observer too) gives
its heliocentric position. ephem retards a body by its light time from the
Earth, refers it to the equinox of the date it computes and leaves the
body's mass out of the mean motion; so each body is computed with its
elements' equinox set to that date, its mean anomaly given for that moment
with keptab's mean motion (Gauss's constant with the mass) and at the date
advanced by its light time, which leaves the geometric position on the
elements' own frame (it agrees with a plain Kepler solution to 0.02"). The
reference events are the roots and extrema of the geometric quantities,
found with SciPy's brentq on a quarter-day scan.
"""

import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from tool_support import EXAMPLES, KEPTAB, TOOLS, np, run_tool

import keptab.dates
import keptab.commands.events
import keptab.events
import keptab.sky
import keptab.table

OBLIQUITY = math.radians(23.439291)
LIGHT_DAYS_PER_AU = 0.0057755183
MINUTE = 1.0 / 1440.0


def date_of(jd):
    return keptab.dates.iso_date(jd, minutes=False)


def make_table(directory, observed, first, last, extra=()):
    """keptab-elements (or an example's datos.dat, observed "example:NAME")
    and keptab in directory; returns NOVU.DAT's path."""
    for name in extra:
        shutil.copy(name, directory)
    if observed.startswith("example:"):
        shutil.copy(os.path.join(EXAMPLES, observed[8:], "datos.dat"), directory)
    else:
        result = run_tool("keptab-elements", "--observed", observed, "--observer", "earth",
                          "--from", first, "--to", last, cwd=directory)
        if result.returncode != 0:
            raise AssertionError(result.stderr)
    subprocess.run([KEPTAB], cwd=directory, check=True, timeout=60)
    return os.path.join(directory, "NOVU.DAT")


class Reference:
    """Geometric positions of the two bodies of a datos.dat, from PyEphem."""

    def __init__(self, datos_path):
        import ephem
        self.ephem = ephem
        with open(datos_path) as stream:
            lines = stream.read().split("\n")
        self.bodies = []
        self.anomalies = []
        for line in lines[:2]:
            a, e, incl, argperi, node, m0, epoch, mass = (float(v) for v in line.split()[:8])
            body = ephem.EllipticalBody()
            body._a, body._e, body._inc = a, e, incl
            body._om, body._Om = argperi, node
            self.bodies.append(body)
            # keptab's mean motion, Gauss's constant with the body's mass
            # (PyEphem's leaves the mass out), in degrees a day.
            motion = math.degrees(0.01720209895 * math.sqrt(1.0 + mass) / a ** 1.5)
            self.anomalies.append((m0, epoch, motion))
        self.motion = self.anomalies[0][2]
        self.anomaly = self.anomalies[0][:2]

    def _helio(self, which, jd_tt):
        """The heliocentric position of body which (0 observed, 1 the
        observer) at jd_tt: its mean anomaly given for the moment computed,
        on the elements' own equinox, the light time put back."""
        ephem = self.ephem
        body = self.bodies[which]
        m0, epoch, motion = self.anomalies[which]
        tt = jd_tt
        for attempt in range(2):
            date = ephem.Date(tt - 2415020.0)
            body._epoch = body._epoch_M = date
            body._M = (m0 + motion * (tt - epoch)) % 360.0
            body.compute(ephem.Date(date - ephem.delta_t(date) / 86400.0))  # ephem adds it
            tt = jd_tt + body.earth_distance * LIGHT_DAYS_PER_AU
        lon, lat, r = float(body.hlon), float(body.hlat), body.sun_distance
        return r * np.array([math.cos(lat) * math.cos(lon), math.cos(lat) * math.sin(lon),
                             math.sin(lat)])

    def vectors(self, jd_tt):
        """Heliocentric positions of the observed body and the observer."""
        return self._helio(0, jd_tt), self._helio(1, jd_tt)

    def mean_anomaly_times(self, first, last, anomaly):
        """The days between first and last when the observed body's mean
        anomaly is anomaly (0: perihelion, 180: aphelion)."""
        m0, epoch = self.anomaly
        start = epoch + ((anomaly - m0) % 360.0) / self.motion
        period = 360.0 / self.motion
        times = start + period * np.arange(math.floor((first - start) / period),
                                           math.ceil((last - start) / period) + 1)
        return [t for t in times if first <= t <= last]

    # The quantities, in degrees and astronomical units.
    def lon_minus_sun(self, t):
        body, observer = self.vectors(t)
        seen = body - observer
        gap = math.degrees(math.atan2(seen[1], seen[0]) - math.atan2(-observer[1], -observer[0]))
        return (gap + 180.0) % 360.0 - 180.0

    def elongation(self, t):
        body, observer = self.vectors(t)
        seen = body - observer
        return math.degrees(math.acos(np.dot(seen, -observer)
                                      / np.linalg.norm(seen) / np.linalg.norm(observer)))

    def phase(self, t):
        body, observer = self.vectors(t)
        seen = body - observer
        return math.degrees(math.acos(np.dot(-body, -seen)
                                      / np.linalg.norm(body) / np.linalg.norm(seen)))

    def lon(self, t):
        body, observer = self.vectors(t)
        seen = body - observer
        return math.degrees(math.atan2(seen[1], seen[0]))

    def ra(self, t):
        body, observer = self.vectors(t)
        x, y, z = body - observer
        return math.degrees(math.atan2(y * math.cos(OBLIQUITY) - z * math.sin(OBLIQUITY), x))

    def obs_dist(self, t):
        body, observer = self.vectors(t)
        return float(np.linalg.norm(body - observer))

    def sun_dist(self, t):
        return float(np.linalg.norm(self.vectors(t)[0]))


def scan(first, last, step=0.25):
    return np.arange(first, last + step / 2, step)


def roots(f, first, last, shift=0.0):
    """Roots of f(t) - shift, an angle taken modulo 360 about shift."""
    from scipy.optimize import brentq

    def g(t):
        return (f(t) - shift + 180.0) % 360.0 - 180.0

    grid = scan(first, last)
    values = np.array([g(t) for t in grid])
    found = []
    for i in np.flatnonzero(np.sign(values[:-1]) != np.sign(values[1:])):
        if abs(values[i]) < 90.0 and abs(values[i + 1]) < 90.0:  # not the far wrap
            found.append(brentq(g, grid[i], grid[i + 1], xtol=1e-7))
    return found


def extrema(f, first, last, sense, period=None):
    """Times of the maxima (sense +1) or minima (-1) of f, from the roots of
    its central difference over half a day (PyEphem's positions are good
    to a few thousandths of an arcsecond, too coarse for a finer one)."""
    h = 0.25

    def slope(t):
        step = f(t + h) - f(t - h)
        if period:
            step = (step + period / 2) % period - period / 2
        return step

    from scipy.optimize import brentq
    grid = scan(first, last)
    values = np.array([slope(t) for t in grid])
    return [brentq(slope, grid[i], grid[i + 1], xtol=1e-7)
            for i in np.flatnonzero((values[:-1] * sense > 0) & (values[1:] * sense < 0))]


class EventsTestCase(unittest.TestCase):
    """Tables of keptab in a scratch directory, one per body."""

    # (name, observed source, first day, last day, files to copy)
    TABLES = ()

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="keptab-events-")
        cls.tables = {}
        for name, observed, first, last, extra in cls.TABLES:
            directory = os.path.join(cls.scratch, name)
            os.mkdir(directory)
            path = make_table(directory, observed, first, last, extra)
            cls.tables[name] = (path, Reference(os.path.join(directory, "datos.dat")))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def events(self, name):
        path, _ = self.tables[name]
        return keptab.events.find_events(keptab.table.read_table(path))

    def reference_events(self, name):
        """(label start, times) of the reference, each from its own
        geometric quantity, the run's first and last day left out."""
        path, ref = self.tables[name]
        days = np.asarray(keptab.table.read_table(path).column("day"), dtype=float)
        first, last = days[0] + 1.0, days[-1] - 1.0
        return {
            "opposition in longitude": roots(ref.lon_minus_sun, first, last, 180.0),
            "conjunction in longitude": roots(ref.lon_minus_sun, first, last),
            "greatest elongation/opposition in elongation": extrema(ref.elongation, first, last, 1),
            "least elongation/conjunction in elongation": extrema(ref.elongation, first, last, -1),
            "quadrature": roots(ref.elongation, first, last, 90.0),
            "dichotomy": roots(ref.phase, first, last, 90.0),
            "stationary in longitude": extrema(ref.lon, first, last, 1, 360.0)
            + extrema(ref.lon, first, last, -1, 360.0),
            "stationary in right ascension": extrema(ref.ra, first, last, 1, 360.0)
            + extrema(ref.ra, first, last, -1, 360.0),
            "closest approach": extrema(ref.obs_dist, first, last, -1),
            "perihelion": ref.mean_anomaly_times(first, last, 0.0),
            "aphelion": ref.mean_anomaly_times(first, last, 180.0),
        }

    def assert_sun_longitude(self, name):
        """The Sun's longitude seen from the observer, from the table's
        columns, against the reference on every row: the right one of its
        two mirror images (the wrong one lies degrees away but near the
        conjunctions), to the table's digits but where arccos is steep."""
        path, ref = self.tables[name]
        table = keptab.table.read_table(path)
        columns = [np.asarray(table.column(n), dtype=float) for n in
                   ("day", "ecl_lon_deg", "ecl_lat_deg", "elong_deg", "sun_dist",
                    "obs_dist", "phase_deg")]
        sun, _, known = keptab.events.sun_longitude(*columns)
        truth = np.array([math.degrees(math.atan2(-ref.vectors(t)[1][1], -ref.vectors(t)[1][0]))
                          for t in columns[0]])
        error = np.abs((sun - truth + 180.0) % 360.0 - 180.0)
        self.assertTrue(known.all())
        self.assertLess(error.max(), 0.5)
        self.assertLess(np.median(error), 0.005)

    def assert_matches_reference(self, name, tolerances):
        """Every event of the reference has one of the module, within the
        tolerance (days) of its group, and the module has no other."""
        events = self.events(name)
        for group, times in self.reference_events(name).items():
            labels = group.split("/")

            def belongs(event):
                text = event.label
                for word in ("inferior ", "superior "):
                    text = text.replace(word, "")
                return any(text.startswith(label) for label in labels)

            found = sorted(e.jd_tt for e in events if belongs(e))
            with self.subTest(table=name, events=group):
                self.assertEqual(len(found), len(times), (found, times))
                for mine, theirs in zip(found, sorted(times)):
                    self.assertLess(abs(mine - theirs), tolerances.get(group, 30 * MINUTE),
                                    "%s: %.5f against %.5f" % (group, mine, theirs))
        return events


class MarsEventsTest(EventsTestCase):
    TABLES = (("mars", "mars", "2026-11-01", "2027-05-31", ()),)

    def test_opposition_of_2027_within_minutes_of_the_reference(self):
        events = self.assert_matches_reference("mars", {})
        self.assert_sun_longitude("mars")
        path, ref = self.tables["mars"]
        opposition, = [e for e in events if e.label == "opposition in longitude"]
        expected, = roots(ref.lon_minus_sun, 2461450.5, 2461462.5, 180.0)
        self.assertLess(abs(opposition.jd_tt - expected), 30 * MINUTE)
        self.assertEqual(date_of(opposition.jd_tt), "2027-02-19")
        # The values there: the reference's, to the table's last digits.
        self.assertAlmostEqual(opposition.elong_deg, ref.elongation(expected), places=2)
        self.assertAlmostEqual(opposition.obs_dist_au, ref.obs_dist(expected), places=5)
        self.assertAlmostEqual(opposition.sun_dist_au, ref.sun_dist(expected), places=5)
        # UT is TT less Delta T, about 69 s in 2027.
        self.assertGreater((opposition.jd_tt - opposition.jd_ut) * 86400.0, 60.0)
        self.assertLess((opposition.jd_tt - opposition.jd_ut) * 86400.0, 80.0)

    def test_brightness_and_constellations(self):
        path, ref = self.tables["mars"]
        table = keptab.table.read_table(path)
        day, r, rho, ra, dec = (np.asarray(table.column(name), dtype=float) for name in
                                ("day", "sun_dist", "obs_dist", "ra_hours", "dec_deg"))
        # A magnitude brightest where r times delta is least, with a dip of
        # 0.05 magnitudes in December (too shallow to count) and one of 0.3
        # in April.
        magnitude = 5.0 * np.log10(r * rho)
        for middle, depth in ((2461390.5, 0.05), (2461500.5, 0.3)):
            magnitude -= depth * np.exp(-((day - middle) / 3.0) ** 2)
        # Two made-up regions of the sky split at 10h 16m: Mars crosses the
        # line eastward in December, westward in February and eastward
        # again in April.
        line = 10.0 + 16.0 / 60.0

        def region(ra_hours, _dec, _jd):
            return np.where(np.asarray(ra_hours) < line, "W", "E")

        events = keptab.events.find_events(table, magnitude, region(ra, dec, day), region)
        brightest = [e for e in events if e.kind == "brightest"]
        expected, = extrema(lambda t: ref.sun_dist(t) * ref.obs_dist(t), day[1], day[-2], -1)
        self.assertEqual(len(brightest), 2, brightest)
        self.assertLess(abs(brightest[0].jd_tt - expected), 30 * MINUTE)
        self.assertAlmostEqual(brightest[0].magnitude, 5.0 * math.log10(
            ref.sun_dist(expected) * ref.obs_dist(expected)), places=4)
        self.assertLess(abs(brightest[1].jd_tt - 2461500.5), 1.0)
        # The twelve days round the opposition: the peak stands less than
        # 0.1 magnitude above their ends, yet it is their brightest moment,
        # listed at the same time. Round December's dip the days' later end
        # is brighter still: nothing there.
        for first, last, times in ((2461450.5, 2461461.5, [brightest[0].jd_tt]),
                                   (2461385.5, 2461395.5, [])):
            rows = (day >= first) & (day <= last)
            part = keptab.events.find_events(keptab.table.read_table(path, first, last),
                                             magnitude[rows])
            found = [e.jd_tt for e in part if e.kind == "brightest"]
            with self.subTest(first=first):
                self.assertEqual(len(found), len(times), found)
                for mine, whole in zip(found, times):
                    self.assertAlmostEqual(mine, whole, delta=MINUTE)
        entries = [e for e in events if e.kind == "constellation"]
        self.assertEqual([e.label for e in entries], ["enters E", "enters W", "enters E"])
        crossings = roots(ref.ra, day[0], day[-1], line * 15.0)
        self.assertEqual(len(crossings), 3)
        for entry, crossing in zip(entries, crossings):
            # To the minute: the first minute inside.
            self.assertGreaterEqual(entry.jd_tt - crossing, -MINUTE)
            self.assertLess(entry.jd_tt - crossing, 2 * MINUTE)
        # Without the function, at the first row inside.
        rows = keptab.events.find_events(table, constellation=region(ra, dec, day))
        self.assertEqual([e.jd_tt for e in rows if e.kind == "constellation"],
                         [math.ceil(c - 0.5) + 0.5 for c in crossings])

    def test_sides_of_the_quadratures(self):
        quadratures = [e for e in self.events("mars") if e.kind == "quadrature"]
        self.assertEqual([e.side for e in quadratures], ["west", "east"])


class VenusEventsTest(EventsTestCase):
    TABLES = (("venus", "venus", "2026-01-01", "2027-03-31", ()),)

    def test_events_against_the_reference(self):
        # Venus's distance from the Sun changes by a few millionths of an
        # AU a day near its turns, a few of the last printed digit.
        events = self.assert_matches_reference("venus", {"perihelion": 1 / 24.0,
                                                         "aphelion": 1 / 24.0})
        self.assert_sun_longitude("venus")
        labels = [(e.label, date_of(e.jd_tt)) for e in events
                  if e.kind in ("greatest elongation", "conjunction", "stationary")]
        self.assertEqual(labels, [
            ("superior conjunction in elongation", "2026-01-06"),
            ("superior conjunction in longitude", "2026-01-06"),
            ("greatest elongation east", "2026-08-15"),
            ("stationary in right ascension, turning retrograde", "2026-10-02"),
            ("stationary in longitude, turning retrograde", "2026-10-03"),
            ("inferior conjunction in longitude", "2026-10-24"),
            ("inferior conjunction in elongation", "2026-10-24"),
            ("stationary in right ascension, turning direct", "2026-11-11"),
            ("stationary in longitude, turning direct", "2026-11-14"),
            ("greatest elongation west", "2027-01-03"),
        ])


class CometEventsTest(EventsTestCase):
    ENCKE = os.path.join(EXAMPLES, "encke-2023", "encke.comet")
    TABLES = (("encke", "comet:encke.comet:2P", "2023-08-01", "2023-12-31", (ENCKE,)),
              # Retrograde, at 142.6 degrees from the Sun in December 2024,
              # its longitude 20 degrees short of opposition, which it
              # passes six days later at 137.8 degrees.
              ("retrograde", "q=1.05,e=0.9,incl=110,argperi=90,node=90,tp=2025-03-01",
               "2024-12-01", "2025-06-01", ()),
              ("halley", "example:halley-1986", None, None, ()))

    def test_halley_in_april_1986(self):
        # Halley's comet passes opposition in longitude 30 degrees south of
        # the ecliptic; its elongation peaks at 149.7 degrees nine hours
        # later: a greatest elongation, no opposition. (keptab's 100 steps
        # of Kepler's equation leave Halley's rows up to 0.5 degrees off
        # the ellipse, so the times are not compared with the reference's;
        # the Sun's longitude, the observer's, is.)
        events = self.events("halley")
        self.assert_sun_longitude("halley")
        _, ref = self.tables["halley"]
        april = [e for e in events if date_of(e.jd_tt) == "1986-04-17"]
        self.assertEqual([e.label for e in april],
                         ["opposition in longitude", "greatest elongation east"])
        self.assertAlmostEqual(april[1].elong_deg, 149.7, delta=0.1)
        self.assertGreater(ref.lon_minus_sun(april[1].jd_tt), 0.0)  # east
        november = [e.label for e in events if date_of(e.jd_tt) == "1985-11-18"]
        self.assertEqual(november, ["opposition in elongation", "opposition in longitude"])

    def test_encke(self):
        events = self.assert_matches_reference("encke", {"perihelion": 5 * MINUTE})
        self.assert_sun_longitude("encke")
        perihelion, = [e for e in events if e.kind == "perihelion"]
        # The comet line's perihelion: 2023 10 22.7000 TT.
        self.assertLess(abs(perihelion.jd_tt - 2460240.2), 5 * MINUTE)
        self.assertAlmostEqual(perihelion.sun_dist_au, 0.3393, places=4)
        self.assertNotIn("opposition", [e.kind for e in events])
        closest, = [e for e in events if e.kind == "closest"]
        self.assertEqual(date_of(closest.jd_tt), "2023-09-24")

    @unittest.skipIf(keptab.sky.missing_libraries(), "needs skyfield and erfa")
    def test_entries_timed_from_the_cells_of_the_map(self):
        # keptab.sky.constellation tells the cells of its map, and the
        # entries are looked up every few minutes but between two minutes
        # in different cells or on a day whose track turns; the same
        # function without them looks up every minute. The comets move
        # fast, turn and (Halley in 1986) pass near the Earth.
        every_minute = []
        for name in ("encke", "retrograde", "halley"):
            path, _ = self.tables[name]
            table = keptab.table.read_table(path)
            ra, dec, day = (np.asarray(table.column(n), dtype=float)
                            for n in ("ra_hours", "dec_deg", "day"))
            names = keptab.sky.constellation(ra, dec, day)
            with self.subTest(table=name):
                sampled, scanned = (
                    [(e.label, e.jd_tt) for e in keptab.events.find_events(
                        table, constellation=names, constellation_at=at)
                     if e.kind == "constellation"]
                    for at in (keptab.sky.constellation,
                               lambda ra, dec, jd: keptab.sky.constellation(ra, dec, jd)))
                self.assertEqual(sampled, scanned)
                every_minute += scanned
        self.assertGreater(len(every_minute), 20)

    def test_a_maximum_of_elongation_off_opposition_is_no_opposition(self):
        events = self.assert_matches_reference("retrograde", {})
        self.assert_sun_longitude("retrograde")
        _, ref = self.tables["retrograde"]
        farthest = max(events, key=lambda e: e.elong_deg if e.kind != "quadrature" else 0.0)
        self.assertEqual(farthest.label, "greatest elongation west")
        self.assertAlmostEqual(farthest.elong_deg, ref.elongation(farthest.jd_tt), places=2)
        self.assertGreater(farthest.elong_deg, 142.0)
        self.assertGreater(180.0 - abs(ref.lon_minus_sun(farthest.jd_tt)), 15.0)
        self.assertEqual([e.label for e in events if e.kind == "opposition"],
                         ["opposition in longitude"])


class PiecesTest(EventsTestCase):
    TABLES = (("mars", "mars", "2026-11-01", "2046-11-01", ()),)

    def test_a_run_in_pieces_has_the_events_of_the_whole(self):
        path, _ = self.tables["mars"]
        table = keptab.table.read_table(path)
        columns = {name: np.asarray(table.column(name), dtype=float)
                   for name in ("day", "ra_hours", "dec_deg", "ecl_lon_deg", "ecl_lat_deg",
                                "sun_dist", "obs_dist", "elong_deg", "phase_deg")}
        columns["elong_deg"][3000] = np.nan  # a gap, inside a block
        whole = keptab.events.find_events(columns)
        count = len(columns["day"])
        for size, block, context in ((997, 2000, 400), (5000, 1000, 300), (count, 10 ** 6, 400)):
            with self.subTest(size=size, block=block, context=context):
                pieces = ({name: values[i:i + size] for name, values in columns.items()}
                          for i in range(0, count, size))
                events = list(keptab.events.events_of_pieces(pieces, block_rows=block,
                                                             context_rows=context))
                self.assertEqual([e.label for e in events], [e.label for e in whole])
                for event, same in zip(events, whole):
                    self.assertAlmostEqual(event.jd_tt, same.jd_tt, delta=1e-6)
                    self.assertEqual(event.side, same.side)
        self.assertGreater(len(whole), 80)

    def test_a_cut_on_a_row_without_a_day(self):
        # Blocks of 1000 rows with 300 of context, pieces of 400: the
        # first cut falls on row 1300; there the day field is not a number
        # (asterisks or "nan"), as keptab-events reads such a field.
        path, _ = self.tables["mars"]
        with open(path, newline="") as stream:
            lines = stream.read().split("\r\n")[:-1]
        for text in ("*" * 12, "nan".rjust(12)):
            with self.subTest(day=text):
                changed = list(lines)
                changed[1300] = text + changed[1300][12:]
                fixture = os.path.join(self.scratch, "cut.dat")
                with open(fixture, "w", newline="") as stream:
                    stream.write("".join(line + "\r\n" for line in changed))
                table = keptab.table.read_table(fixture)
                columns = {name: np.asarray(table.column(name), dtype=float)
                           for name in ("day", "ra_hours", "dec_deg", "ecl_lon_deg",
                                        "ecl_lat_deg", "sun_dist", "obs_dist", "elong_deg",
                                        "phase_deg")}
                self.assertTrue(math.isnan(columns["day"][1300]))
                whole = keptab.events.find_events(columns)
                pieces = ({name: values[i:i + 400] for name, values in columns.items()}
                          for i in range(0, len(columns["day"]), 400))
                events = list(keptab.events.events_of_pieces(pieces, block_rows=1000,
                                                             context_rows=300))
                self.assertEqual([(e.label, round(e.jd_tt, 6)) for e in events],
                                 [(e.label, round(e.jd_tt, 6)) for e in whole])
                self.assertGreater(len(whole), 80)


class GapsAndEdgesTest(EventsTestCase):
    TABLES = (("mars", "mars", "2026-11-01", "2027-05-31", ()),)

    def fixture(self, name, change):
        """The Mars table's lines, changed by change(lines), as a table."""
        path, _ = self.tables["mars"]
        with open(path, newline="") as stream:
            lines = stream.read().split("\r\n")[:-1]
        lines = change(lines)
        fixture = os.path.join(self.scratch, name)
        with open(fixture, "w", newline="") as stream:
            stream.write("".join(line + "\r\n" for line in lines))
        return keptab.events.find_events(keptab.table.read_table(fixture))

    @staticmethod
    def blank(lines, day, first, last, text=None):
        """lines with columns first..last (from 1) of the row of day blanked
        by asterisks (or text)."""
        for i, line in enumerate(lines):
            if float(line[:12]) == day:
                width = last - first + 1
                field = text.rjust(width) if text else "*" * width
                lines[i] = line[:first - 1] + field + line[last:]
        return lines

    def test_a_row_without_a_number_removes_only_the_events_it_touches(self):
        whole = self.events("mars")
        # The closest approach falls on 2027-02-20 (JD 2461456.5): its row's
        # distance from the observer in asterisks, the elongation of a day
        # in December not a number.
        events = self.fixture("gaps.dat", lambda lines: self.blank(
            self.blank(lines, 2461456.5, 72, 82), 2461390.5, 83, 90, "nan"))
        self.assertEqual([e.label for e in events],
                         [e.label for e in whole if e.kind != "closest"])
        for event, before in zip(events, [e for e in whole if e.kind != "closest"]):
            self.assertAlmostEqual(event.jd_tt, before.jd_tt, delta=MINUTE)

    def test_run_edges_and_short_runs(self):
        whole = self.events("mars")
        opposition = [e.jd_tt for e in whole if e.kind == "opposition"]
        # The run starts on the day after the opposition: neither it nor
        # the closest approach 26 minutes after the first row is found,
        # nothing after them is lost.
        cut = math.floor(opposition[0] - 0.5) + 1.5
        events = self.fixture("edge.dat", lambda lines: [
            line for line in lines if float(line[:12]) >= cut])
        self.assertEqual([e.label for e in events],
                         [e.label for e in whole if e.jd_tt > cut + 1.0])
        for rows in (0, 1, 2):
            self.assertEqual(self.fixture("short.dat", lambda lines: lines[:rows]), [])

    def test_a_column_without_numbers(self):
        def no_elongation(lines):
            return [line[:82] + "*" * 8 + line[90:] for line in lines]
        events = self.fixture("no-elongation.dat", no_elongation)
        kinds = {e.kind for e in events}
        self.assertTrue(kinds.isdisjoint({"opposition", "conjunction", "quadrature",
                                          "greatest elongation"}), kinds)
        self.assertIn("closest", kinds)
        self.assertTrue(all(math.isnan(e.elong_deg) for e in events))


class ListingTest(EventsTestCase):
    """keptab-events end to end."""
    TABLES = (("mars", "mars", "2026-11-01", "2027-05-31", ()),)

    def listing(self, *args, status=0):
        path, _ = self.tables["mars"]
        result = run_tool("keptab-events", *args, cwd=os.path.dirname(path))
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        return result

    def test_the_mars_listing(self):
        result = self.listing()
        lines = result.stdout.split("\n")
        self.assertEqual(lines[0], "Mars seen from the Earth-Moon barycentre: NOVU.DAT "
                                   "(2026-11-01 to 2027-05-31, 212 days)")
        self.assertTrue(lines[1].startswith("events: apparent geocentric (the Earth's centre) "
                                            "places of date"), lines[1])
        self.assertEqual(lines[2], "TT                UT                elong_deg  "
                                   "sun_dist_au  obs_dist_au     mag  event")
        # The apparent opposition, 6 minutes after the table's geometric
        # one, and no event that takes the observer to be in the ecliptic.
        opposition = [line for line in lines if line.endswith("opposition in longitude")]
        self.assertEqual(opposition, ["2027-02-19 15:52  2027-02-19 15:51    175.537     "
                                      "1.665220     0.677931   -1.28  opposition in longitude"])
        self.assertFalse([line for line in lines if "in elongation" in line])
        self.assertEqual(lines[-1], "")
        # --geometric: the events of the module from the table's columns,
        # with the Mars formula's least magnitude, as before.
        geometric = self.listing("--geometric").stdout.split("\n")
        self.assertEqual(geometric[0], lines[0])
        self.assertEqual(geometric[1], keptab.commands.events.GEOMETRIC_DEFINITION
                         + " (--geometric)")
        events = [e.label for e in self.events("mars")]
        events.insert(events.index("opposition in elongation") + 1, "greatest brightness")
        self.assertEqual([line[81:] for line in geometric[3:-1]], events)
        self.assertIn("2027-02-19 15:46  2027-02-19 15:44    175.535     1.665220     0.677905"
                      "   -1.28  opposition in longitude", geometric)
        # The same bytes into a file; the days asked for narrow the run.
        output = os.path.join(self.scratch, "mars.txt")
        self.listing("-o", output)
        with open(output) as stream:
            self.assertEqual(stream.read(), result.stdout)
        narrowed = self.listing("--from", "2027-02-01", "--to", "2027-03-01").stdout
        self.assertIn("2027-02-01 to 2027-03-01, 29 days", narrowed.split("\n")[0])
        self.assertEqual([line[81:] for line in narrowed.split("\n")[3:-1]
                          if not line.endswith("greatest brightness")],
                         ["opposition in longitude", "closest approach"])

    def test_an_element_file_of_another_run(self):
        # Venus's elements for the Mars table: one line says why the run is
        # not named, and the listing carries on without names.
        directory = os.path.join(self.scratch, "venus-elements")
        os.mkdir(directory)
        result = run_tool("keptab-elements", "--observed", "venus", "--observer", "earth",
                          "--from", "2026-11-01", "--days", "30", cwd=directory)
        self.assertEqual(result.returncode, 0, result.stderr)
        result = self.listing("--elements", os.path.join(directory, "datos.dat"))
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        self.assertRegex(result.stderr, r"\Akeptab-events: warning: bodies not named: ")
        self.assertTrue(result.stdout.startswith("NOVU.DAT: 2026-11-01 to 2027-05-31"))
        self.assertIn("       -  opposition in longitude\n", result.stdout)
        # A magnitude given by hand serves all the same.
        result = self.listing("--elements", os.path.join(directory, "datos.dat"),
                              "--magnitude", "H=-1.5,G=0.15")
        self.assertRegex(result.stdout, r" -?\d+\.\d\d  opposition in longitude\n")
        self.assertEqual(self.listing("--magnitude", "H=x", status=2).stdout, "")
        # Venus's elements for the same days: other bodies, not named either.
        result = run_tool("keptab-elements", "--observed", "venus", "--observer", "earth",
                          "--from", "2026-11-01", "--to", "2027-05-31", cwd=directory)
        self.assertEqual(result.returncode, 0, result.stderr)
        result = self.listing("--elements", os.path.join(directory, "datos.dat"))
        self.assertRegex(result.stderr, r"\Akeptab-events: warning: bodies not named: "
                                        r"[^\n]*other bodies[^\n]*\n\Z")
        self.assertTrue(result.stdout.startswith("NOVU.DAT: 2026-11-01 to 2027-05-31"))

    def test_several_runs(self):
        path, _ = self.tables["mars"]
        directory = os.path.join(self.scratch, "two-runs")
        os.mkdir(directory)
        shutil.copy(path, directory)
        make_table(directory, "venus", "2026-09-01", "2026-12-31")
        result = run_tool("keptab-events", cwd=directory)
        self.assertEqual(result.returncode, 0, result.stderr)
        # The reader's note on the runs, then which one is listed.
        self.assertRegex(result.stderr, r"\Akeptab-events: NOVU.DAT holds 2 runs: [^\n]* "
                                        r"213; listing run 2 \(--run N picks another\)\n\Z")
        self.assertIn("inferior conjunction in longitude", result.stdout)
        title = result.stdout.split("\n")[0]
        self.assertIn("NOVU.DAT, run 2 of 2", title)
        self.assertIn("2026-09-01 to 2026-12-31, 122 days", title)
        first = run_tool("keptab-events", "--run", "1", cwd=directory)
        self.assertIn("opposition in longitude", first.stdout)

    def test_refusals(self):
        path, _ = self.tables["mars"]
        with open(path, "rb") as stream:
            table = stream.read()
        fifo = os.path.join(os.path.dirname(path), "fifo")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        cases = [
            (("missing.dat",), 1, "keptab-events: error: cannot read missing.dat: "
                                  "No such file or directory\n"),
            (("--run", "2"), 1, "keptab-events: error: NOVU.DAT holds 1 run; there is no "
                                "run 2\n"),
            (("--from", "2030-01-01"), 1, "keptab-events: error: NOVU.DAT holds no row in "
                                          "the days asked for\n"),
            (("-o", "NOVU.DAT"), 1, None),
            (("-o", os.path.join(self.scratch, "no", "such", "dir")), 1, None),
            (("fifo",), 1, "keptab-events: error: fifo is a FIFO, not a regular file\n"),
            (("--from", "2027-02-30"), 2, None),
            (("--run", "0"), 2, None),
        ]
        for args, status, stderr in cases:
            with self.subTest(args=args):
                result = self.listing(*args, status=status)
                self.assertEqual(result.stdout, "")
                if stderr is not None:
                    self.assertEqual(result.stderr, stderr)
                # One line, after the usage for a wrong option.
                last = result.stderr.split("\n")[-2]
                self.assertTrue(last.startswith("keptab-events: error: "), result.stderr)
                if status == 1:
                    self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        with open(path, "rb") as stream:
            self.assertEqual(stream.read(), table)
        help_text = self.listing("--help").stdout
        for option in ("--from", "--to", "--run", "--elements", "--magnitude", "--output"):
            self.assertIn(option, help_text)

    def test_without_numpy(self):
        # python3 -S leaves Debian's packages out: no numpy. The tool hands
        # over to /usr/bin/python3 when that is another interpreter, else
        # says what is missing.
        path, _ = self.tables["mars"]
        result = subprocess.run([sys.executable, "-S", os.path.join(TOOLS, "keptab-events")],
                                cwd=os.path.dirname(path), capture_output=True, text=True,
                                timeout=300)
        if os.path.realpath(sys.executable) == os.path.realpath("/usr/bin/python3"):
            self.assertEqual((result.returncode, result.stdout), (1, ""))
            self.assertRegex(result.stderr, r"\Akeptab-events: error: numpy is missing for "
                                            r"[^\n]*python3-numpy\)\n\Z")
        else:
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("opposition in longitude", result.stdout)

    def test_without_skyfield(self):
        # A skyfield that does not import: the events all the same, without
        # UT, magnitudes or constellations, and one line saying so.
        path, _ = self.tables["mars"]
        hidden = os.path.join(self.scratch, "no-skyfield")
        os.makedirs(hidden, exist_ok=True)
        with open(os.path.join(hidden, "skyfield.py"), "w") as stream:
            stream.write("raise ImportError('no skyfield here')\n")
        result = run_tool("keptab-events", cwd=os.path.dirname(path),
                          env=dict(os.environ, PYTHONPATH=hidden))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r"\Akeptab-events: warning: no UT, magnitudes or "
                                        r"constellations: skyfield missing [^\n]*\n\Z")
        opposition = [line for line in result.stdout.split("\n")
                      if line.endswith("opposition in longitude")]
        self.assertEqual(opposition, ["2027-02-19 15:46  -                   175.535     "
                                      "1.665220     0.677905       -  opposition in longitude"])

    def test_a_table_of_asterisks_and_short_rows(self):
        path, _ = self.tables["mars"]
        with open(path, newline="") as stream:
            lines = stream.read().split("\r\n")[:2]
        fixture = os.path.join(self.scratch, "two-rows.dat")
        with open(fixture, "w", newline="") as stream:
            stream.write("".join(line[:82] + "*" * 8 + line[90:] + "\r\n" for line in lines))
        result = run_tool("keptab-events", fixture)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split("\n")[3:],
                         ["no event between the first and the last row", ""])
        self.assertEqual(result.stderr, "keptab-events: warning: skipped 2 fields holding "
                                        "asterisks or not-a-number text (2 in elong_deg)\n")


# Control characters other than the line feed: C0, DEL, C1.
CONTROL = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f]")


class HostileNamesTest(unittest.TestCase):
    """Names and a table's path that would steer a terminal (ESC ] 0 ; ...
    BEL retitles it, ESC [ 2 J clears it) are listed with their control
    characters escaped, under each locale; keptab-plot draws its title
    the same way."""

    def test_control_characters_are_shown_escaped(self):
        from tool_support import LOCALES, user_environment
        directory = tempfile.mkdtemp(prefix="keptab-events-names-")
        self.addCleanup(shutil.rmtree, directory)
        result = run_tool("keptab-elements", "--observed", "mars", "--observer", "earth",
                          "--from", "2026-11-01", "--days", "30", "--planets", "mean",
                          "-o", "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        text = result.stdout.replace("observed name: Mars\n",
                                     "observed name: \x1b]0;owned\x07Mars\x1b[2J\n")
        text = text.replace("observer name: Earth-Moon barycentre\n",
                            "observer name: Earth\x85\x9b31m $\\frac{1}{$\n")
        with open(os.path.join(directory, "datos.dat"), "w", encoding="latin-1") as stream:
            stream.write(text)
        subprocess.run([KEPTAB], cwd=directory, check=True, timeout=60,
                       stdout=subprocess.DEVNULL)
        os.rename(os.path.join(directory, "NOVU.DAT"), os.path.join(directory, "NOVU\x1b[2J"))
        named = "\\x1b]0;owned\\x07Mars\\x1b[2J seen from Earth\\x85\\x9b31m $\\frac{1}{$"
        title = named + ": NOVU\\x1b[2J (2026-11-01 to 2026-11-30, 30 days)"
        for lang in LOCALES:
            with self.subTest(lang=lang):
                result = subprocess.run([sys.executable, os.path.join(TOOLS, "keptab-events"),
                                         "NOVU\x1b[2J"], cwd=directory, capture_output=True,
                                        timeout=120, env=user_environment(lang=lang))
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                lines = result.stdout.decode("ascii").split("\n")
                self.assertEqual(lines[0], title)
                self.assertTrue(lines[3].endswith("quadrature west"), lines)
                self.assertIsNone(CONTROL.search(result.stdout.decode("ascii")))
        result = run_tool("keptab-plot", "NOVU\x1b[2J", "-o", "p.svg", cwd=directory,
                          env=dict(os.environ, MPLCONFIGDIR=directory))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        with open(os.path.join(directory, "p.svg"), encoding="utf-8") as stream:
            picture = stream.read()
        # A $ is drawn as a dollar sign, not as the start of a formula.
        self.assertIn("<dc:title>%s \u2014 NOVU\\x1b[2J: 2026-11-01 to 2026-11-30, 30 days<"
                      % named.replace("$", "\\$"), picture)
        self.assertIsNone(CONTROL.search(picture))


if __name__ == "__main__":
    unittest.main()

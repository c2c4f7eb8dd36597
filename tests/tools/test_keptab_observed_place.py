"""Tests of keptab.observed_place and of its columns in keptab-csv: the
apparent and astrometric places against PyEphem's (kept in
data/apparent_reference.txt, written by data/apparent_reference.py), the
Earth's centre against ERFA's Earth, the light time against a solution
row by row, the precession-nutation against ERFA's full IAU 2006/2000A
matrix, and the text of the columns."""

import csv
import io
import math
import os
import subprocess
import tempfile
import unittest
import warnings

from tool_support import KEPTAB, SOURCE, Scratch, TwoRuns, heliocentric, run_keptab, run_tool
import keptab.bodies
import keptab.twobody
import keptab.commands.csv
import keptab.observed_place as observed_place
import numpy as np

try:
    import ephem
except ImportError:
    ephem = None

REFERENCE = os.path.join(SOURCE, "tests", "tools", "data", "apparent_reference.txt")
RUN_DAYS = 121
ARCSEC = math.radians(1.0 / 3600.0)
PLACE_COLUMNS = ["ra_j2000_h", "dec_j2000_deg", "ra_apparent_h", "dec_apparent_deg",
                 "ecl_lon_apparent_deg", "ecl_lat_apparent_deg"]


def unit_vectors(ra_hours, dec_deg):
    ra, dec = np.radians(np.asarray(ra_hours) * 15.0), np.radians(np.asarray(dec_deg))
    return np.stack([np.cos(dec) * np.cos(ra), np.cos(dec) * np.sin(ra), np.sin(dec)], axis=-1)


def separation_arcsec(a, b):
    return np.degrees(np.arctan2(np.linalg.norm(np.cross(a, b), axis=-1),
                                 np.sum(a * b, axis=-1))) * 3600.0


def read_reference():
    """{(first day, planet): rows of jd, ra, dec apparent, ra, dec astrometric}."""
    rows = {}
    with open(REFERENCE) as stream:
        for line in stream:
            if line.startswith("#"):
                continue
            fields = line.split()
            rows.setdefault(fields[0], []).append([float(f) for f in fields[1:]])
    runs = {}
    for planet, values in rows.items():
        values = np.array(values)
        first = values[0, 0]
        for row in values:
            if row[0] >= first + RUN_DAYS:
                first = row[0]
            runs.setdefault((first, planet), []).append(row)
    return {key: np.array(value) for key, value in runs.items()}


def bodies_of(directory, *args):
    """keptab-elements' file for args in directory, read back."""
    path = os.path.join(directory, "datos.dat")
    result = run_tool("keptab-elements", *args, "-o", path)
    if result.returncode:
        raise AssertionError(result.stderr)
    return keptab.bodies.read_bodies(path)


@unittest.skipIf(ephem is None, "python3-ephem is not installed")
class PyEphemTest(unittest.TestCase):
    """Every planet from the Earth on the default osculating ellipses of
    keptab-elements, 121-day runs centred on 1955-05-01, 2011-07-01 and
    2033-10-01, every 5th day against PyEphem's apparent and astrometric
    geocentric places. The ellipses themselves stray from the theory
    towards the ends of a run (keptab-elements says by how much): up to
    2.9 arcsec for Mercury in 1955, 2.4 for Venus in 2033."""

    @classmethod
    def setUpClass(cls):
        cls.differences = {}
        with tempfile.TemporaryDirectory(prefix="keptab-tools-") as directory:
            for (first, planet), rows in sorted(read_reference().items()):
                bodies = bodies_of(directory, "--observed", planet, "--observer", "earth",
                                   "--from", "%.1f" % first, "--days", str(RUN_DAYS))
                places = observed_place.Places(bodies)
                values = places.values(rows[:, 0])
                cls.differences[(first, planet)] = (
                    rows[:, 0] - (first + RUN_DAYS // 2),
                    separation_arcsec(unit_vectors(values[2], values[3]),
                                      unit_vectors(rows[:, 1], rows[:, 2])),
                    separation_arcsec(unit_vectors(values[0], values[1]),
                                      unit_vectors(rows[:, 3], rows[:, 4])))

    def test_every_run_and_planet_is_in_the_reference(self):
        self.assertEqual(len(self.differences), 21)
        self.assertTrue(all(len(offsets) == 25 for offsets, _, _ in self.differences.values()))

    def test_within_3_arcsec_over_every_run(self):
        for (first, planet), (_, apparent, astrometric) in self.differences.items():
            with self.subTest(planet=planet, first_day=first):
                self.assertLess(apparent.max(), 3.0)
                self.assertLess(astrometric.max(), 3.0)

    def test_within_a_fraction_of_an_arcsec_mid_run(self):
        # Within 10 days of the middle the ellipses stay within 0.1 arcsec
        # of the theory: what is left is the two programs' own. PyEphem's
        # precession and nutation turn the astrometric place to the
        # apparent one by up to 0.45 arcsec more than IAU 2006/2000A;
        # a place from the barycentre (1 to 25 arcsec off), a missing
        # aberration or light time would be far outside.
        for (first, planet), (offsets, apparent, astrometric) in self.differences.items():
            with self.subTest(planet=planet, first_day=first):
                middle = np.abs(offsets) <= 10
                self.assertLess(astrometric[middle].max(), 0.25)
                self.assertLess(apparent[middle].max(), 0.6)


class GeocentreTest(Scratch):
    """The centre of a run seen from the Earth-Moon barycentre is the
    Earth's: on the middle day of an osculating run, where the barycentre's
    ellipse is ERFA's barycentre, it is ERFA's own Earth (epv00)."""

    def test_the_centre_is_erfas_earth_on_the_osculating_day(self):
        import erfa
        bodies = bodies_of(self.directory, "--observed", "venus", "--observer", "earth",
                           "--from", "2020-04-03", "--days", "121")
        places = observed_place.Places(bodies)
        self.assertTrue(places.geocentre)
        middle = np.array([bodies.observer.elements["epoch"]])
        centre, velocity = places.centre(middle)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            earth, _ = erfa.epv00(middle, 0.0)
        turn = observed_place._equator_to_ecliptic()
        km, m_per_s = erfa.DAU / 1000.0, erfa.DAU / 86400.0
        # The barycentre is 4700 km from the Earth's centre.
        barycentre = observed_place.ellipse_positions(bodies.observer.elements, middle)
        self.assertGreater(np.linalg.norm(barycentre - centre) * km, 4000.0)
        # keptab-elements turns ERFA's equator by 84381.448 arcsec, keptab
        # by 23.439291 degrees: 0.3 km at 1 AU.
        self.assertLess(np.linalg.norm(centre[:, 0] - turn @ earth["p"][0]) * km, 1.0)
        self.assertLess(np.linalg.norm(velocity[:, 0] - turn @ earth["v"][0]) * m_per_s, 0.01)

    def test_another_observer_is_its_own_centre(self):
        bodies = bodies_of(self.directory, "--observed", "jupiter", "--observer", "mars",
                           "--from", "2020-04-03", "--days", "10")
        places = observed_place.Places(bodies)
        self.assertFalse(places.geocentre)
        self.assertEqual(list(places.columns), PLACE_COLUMNS)
        self.assertIsNone(places.note)
        days = bodies.first_day + np.arange(10.0)
        centre, _ = places.centre(days)
        np.testing.assert_allclose(centre, heliocentric(
            [bodies.observer.elements[k] for k in keptab.bodies.ELEMENT_NAMES], days),
            rtol=0, atol=1e-12)


class LightTimeTest(Scratch):
    """The astrometric place is the body where the light left it: solved
    here day by day with the tests' own ellipse, from Mars (no geocentre),
    of Jupiter and of a comet near the observer."""

    def test_astrometric_place_against_a_solution_day_by_day(self):
        import erfa
        c = erfa.CMPS * erfa.DAYSEC / erfa.DAU
        cases = (("jupiter", "mars", "2020-04-03"),
                 ("q=0.2946,e=0.999178,tp=2020-07-03T16:19,incl=128.94,argperi=37.28,"
                  "node=61.01", "earth", "2020-07-10"))
        for observed, observer, first in cases:
            with self.subTest(observed=observed[:10]):
                bodies = bodies_of(self.directory, "--observed", observed, "--observer",
                                   observer, "--from", first, "--days", "20")
                days = bodies.first_day + np.arange(0.0, 20.0, 3.0)
                values = observed_place.Places(bodies).values(days)
                own = [bodies.observed.elements[k] for k in keptab.bodies.ELEMENT_NAMES]
                centre = observed_place.Places(bodies).centre(days)[0]
                eps = math.radians(23.439291)
                for row, day in enumerate(days):
                    tau = 0.0
                    for _ in range(20):
                        away = heliocentric(own, np.array([day - tau]))[:, 0] - centre[:, row]
                        tau = math.sqrt(away @ away) / c
                    x, y, z = away
                    equator = np.array([x, math.cos(eps) * y - math.sin(eps) * z,
                                        math.sin(eps) * y + math.cos(eps) * z])
                    ours = unit_vectors(values[0][row], values[1][row])
                    # The columns' six decimals: 0.054 arcsec at most.
                    self.assertLess(separation_arcsec(ours, equator / np.linalg.norm(equator)),
                                    0.06)
                    # ... and the light time moves the place by far more.
                    geometric = heliocentric(own, np.array([day]))[:, 0] - centre[:, row]
                    self.assertGreater(math.degrees(math.acos(
                        np.clip(away @ geometric / math.sqrt(away @ away)
                                / math.sqrt(geometric @ geometric), -1, 1))) * 3600.0, 1.0)


class GridTest(unittest.TestCase):
    """The Moon and the turn to the equator of date, interpolated on their
    grids, against ERFA's values day by day: on days a day apart (the
    weights made once for each place between the nodes) and on days
    scattered over 1800-2200; and the ellipse's Kepler solution started
    from a nearby one against keptab.bodies' fresh solution."""

    def test_against_erfa_day_by_day(self):
        import erfa
        rng = np.random.default_rng(7)
        turn = observed_place._equator_to_ecliptic()
        share = 1.0 / (1.0 + observed_place.EARTH_MOON_RATIO)
        km, m_per_s = erfa.DAU / 1000.0, erfa.DAU / 86400.0
        for name, days in (("daily", 2460000.5 + np.arange(3000.0)),
                           ("scattered", np.sort(rng.uniform(2378496.5, 2524593.5, 4000)))):
            with self.subTest(days=name):
                rbpn, obliquity, offset, motion = observed_place.slow_quantities(days, True)
                moon = erfa.moon98(days, 0.0)
                # moon98's own error against ELP reaches 32 km (0.4 km of the
                # Earth's centre).
                self.assertLess(np.linalg.norm(offset + share * (turn @ moon["p"].T), axis=0).max()
                                * km, 1.0)
                self.assertLess(np.linalg.norm(motion + share * (turn @ moon["v"].T), axis=0).max()
                                * m_per_s, 0.01)
                own, own_obliquity = observed_place.precession_nutation(days)
                self.assertLess(np.abs(rbpn - own).max() / ARCSEC * 1000.0, 8.0)
                self.assertLess(np.abs(obliquity - own_obliquity).max() / ARCSEC * 1000.0, 4.0)
                _, _, none, _ = observed_place.slow_quantities(days, False)
                self.assertIsNone(none)

    def test_kepler_from_a_start_nearby(self):
        days = 2459000.5 + np.arange(0.0, 400.0, 0.7)
        for e in (0.0934, 0.999178):
            elements = dict(a=1.523 if e < 0.5 else 358.5, e=e, incl=128.9, argperi=37.3,
                            node=61.0, m0=359.99, epoch=2459034.18, mass=0.0)
            with self.subTest(e=e):
                ellipse = keptab.twobody.Ellipse(elements)
                _, eccentric = ellipse.positions(days)
                # The rounding of a converged solution: a few metres at 358 AU.
                atol = max(1e-12, 1e-13 * elements["a"])
                # Ten minutes on, from the solution of the days before.
                later, _ = ellipse.positions(days + 0.007, eccentric)
                np.testing.assert_allclose(later.T, keptab.bodies.heliocentric_positions(
                    elements, days + 0.007), rtol=0, atol=atol)


class PrecessionNutationTest(unittest.TestCase):
    """The turn to the true equator and equinox of date, with the nutation
    cut to 100 terms, against ERFA's full IAU 2006/2000A matrix (pnm06a),
    and the true obliquity against ERFA's mean obliquity and nutation."""

    def test_against_erfa_over_1800_to_2200(self):
        import erfa
        days = 2378496.5 + np.arange(0.0, 146097.0, 37.3)
        rbpn, obliquity = observed_place.precession_nutation(days)
        full = erfa.pnm06a(days, 0.0)
        # The angle of the small rotation between the two matrices, from
        # its antisymmetric part.
        between = np.einsum("nij,nkj->nik", rbpn, full)
        axis = np.stack([between[:, 2, 1] - between[:, 1, 2], between[:, 0, 2] - between[:, 2, 0],
                         between[:, 1, 0] - between[:, 0, 1]], axis=1) / 2.0
        angle = np.linalg.norm(axis, axis=1) / ARCSEC * 1000.0
        self.assertLess(angle.max(), 2.5)
        true = erfa.obl06(days, 0.0) + erfa.nut06a(days, 0.0)[1]
        self.assertLess(np.abs(obliquity - true).max() / ARCSEC * 1000.0, 1.5)

    def test_ecliptic_of_date_from_the_apparent_equator(self):
        import erfa
        bodies = keptab.bodies.Bodies("none", {
            "start_day": 2460000.5, "day_count": 3,
            "observed": dict(a=1.523, e=0.0934, incl=1.85, argperi=286.5, node=49.56,
                             m0=19.4, epoch=2451545.0, mass=0.0),
            "observer": dict(a=1.0, e=0.0167, incl=0.0, argperi=102.9, node=0.0, m0=357.5,
                             epoch=2451545.0, mass=0.0)}, {})
        days = 2460000.5 + np.arange(0.0, 3000.0, 100.0)
        values = observed_place.Places(bodies).values(days)
        true = erfa.obl06(days, 0.0) + erfa.nut06a(days, 0.0)[1]
        equator = unit_vectors(values[2], values[3])
        c, s = np.cos(true), np.sin(true)
        ecliptic = np.stack([equator[:, 0], c * equator[:, 1] + s * equator[:, 2],
                             c * equator[:, 2] - s * equator[:, 1]], axis=1)
        lon = np.degrees(np.arctan2(ecliptic[:, 1], ecliptic[:, 0])) % 360.0
        lat = np.degrees(np.arcsin(ecliptic[:, 2]))
        self.assertLess(np.abs((values[4] - lon + 180.0) % 360.0 - 180.0).max() * 3600, 0.01)
        self.assertLess(np.abs(values[5] - lat).max() * 3600, 0.01)


class TextTest(unittest.TestCase):

    def test_fixed_point(self):
        cases = [  # value, modulus, text
            (1.5, None, "1.500000"), (-12.25, None, "-12.250000"), (0.0, None, "0.000000"),
            (-0.0000001, None, "0.000000"), (-0.0, None, "0.000000"),
            (0.0000015, None, "0.000002"), (1234.5678904, None, "1234.567890"),
            (123456.5, None, "123456.500000"), (23.9999999, 24, "0.000000"),
            (23.9999994, 24, "23.999999"), (359.9999996, 360, "0.000000"),
            (23.9999999, None, "24.000000"), (float("nan"), None, ""), (float("inf"), 24, ""),
            (-1e300, None, "")]
        for value, modulus, text in cases:
            with self.subTest(value=value, modulus=modulus):
                matrix, keep = observed_place.fixed_point(np.array([value, 7.0]), 6, modulus)
                self.assertEqual(matrix[0][keep[0]].tobytes().decode("ascii"), text)
                self.assertEqual(matrix[1][keep[1]].tobytes().decode("ascii"), "7.000000")

    def test_fixed_point_agrees_with_printf(self):
        values = np.random.default_rng(5).uniform(-400.0, 400.0, 20000)
        matrix, keep = observed_place.fixed_point(values, 6)
        for value, row, kept in zip(values, matrix, keep):
            expected = "%.6f" % (np.rint(value * 1e6) / 1e6)
            self.assertEqual(row[kept].tobytes().decode("ascii"),
                             "0.000000" if expected == "-0.000000" else expected)


def environments():
    """The environment as a shell gives it, with LANG unset and set."""
    plain = {k: v for k, v in os.environ.items()
             if k not in ("LANG", "LC_ALL", "LC_CTYPE", "PYTHONUNBUFFERED", "PYTHONIOENCODING")}
    return {"LANG unset": plain, "LANG set": dict(plain, LANG="C.UTF-8")}


class CsvColumnsTest(Scratch):
    """keptab-csv gives the place after its own columns, only for the run
    its element file describes, and says where the place is seen from."""

    def test_the_mars_example_seen_from_the_earths_centre(self):
        run_keptab("mars-from-earth", self.directory)
        bodies = keptab.bodies.read_bodies(os.path.join(self.directory, "datos.dat"))
        expected = observed_place.Places(bodies).values(2451545.0 + np.arange(800.0))
        for case, env in environments().items():
            with self.subTest(case):
                result = run_tool("keptab-csv", cwd=self.directory, env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr.splitlines(), [
                    "keptab-csv: geo_* columns: Mars from the Earth's centre, not from the "
                    "Earth-Moon barycentre of the elements (moved by ERFA's Moon); astrometric "
                    "J2000 and apparent of date"])
                rows = list(csv.reader(io.StringIO(result.stdout)))
                self.assertEqual(rows[0], list(keptab.commands.csv.HEADER)
                                 + ["geo_" + name for name in PLACE_COLUMNS]
                                 + ["kepler_shortfall_arcsec"])
                self.assertEqual(len(rows), 801)
                cells = np.array([[float(cell) for cell in row[-7:]] for row in rows[1:]])
                for column, values in enumerate(expected):
                    self.assertLess(np.abs(cells[:, column] - values).max(), 5.1e-7)
                # keptab's rows are its ellipses' places to their six decimals.
                self.assertLess(cells[:, 6].max(), 0.01)

    def test_a_table_without_its_element_file_has_no_place(self):
        run_keptab("mars-from-earth", self.directory)
        os.remove(os.path.join(self.directory, "datos.dat"))
        result = run_tool("keptab-csv", cwd=self.directory)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout.split("\n", 1)[0], ",".join(keptab.commands.csv.HEADER))

    def test_another_observer_has_plain_names_and_no_note(self):
        result = run_tool("keptab-elements", "--observed", "jupiter", "--observer", "mars",
                          "--from", "2020-04-03", "--days", "10", cwd=self.directory)
        self.assertEqual(result.returncode, 0, result.stderr)
        subprocess.run([KEPTAB], cwd=self.directory, check=True, timeout=60)
        result = run_tool("keptab-csv", cwd=self.directory)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        header = result.stdout.split("\n", 1)[0].split(",")
        self.assertEqual(header[-7:], PLACE_COLUMNS + ["kepler_shortfall_arcsec"])


class ShortfallTest(Scratch):
    """A comet of C/2020 F3's eccentricity (0.999178; the other elements
    made up) through perihelion, seen from the Earth: keptab's fixed
    100-step Kepler solution leaves its rows far off the sky, and
    keptab-csv says so in a column, on standard error and by leaving the
    magnitude out, on the days keptab's reader finds."""

    COMET = "q=0.3,e=0.999178,tp=2020-07-03,incl=129,argperi=37,node=61"

    def test_the_rows_off_the_sky_are_said_and_have_no_magnitude(self):
        bodies = bodies_of(self.directory, "--observed", self.COMET, "--observer", "earth",
                           "--from", "2020-06-25", "--days", "20", "--magnitude", "H=7,K=4")
        subprocess.run([KEPTAB], cwd=self.directory, check=True, timeout=60,
                       stdout=subprocess.DEVNULL)
        spans = keptab.bodies.shortfall_days(bodies)
        self.assertTrue(spans)
        for case, env in environments().items():
            with self.subTest(case):
                result = run_tool("keptab-csv", cwd=self.directory, env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                rows = list(csv.DictReader(io.StringIO(result.stdout)))
                self.assertEqual(list(rows[0])[-1], "kepler_shortfall_arcsec")
                shortfall = np.array([float(row["kepler_shortfall_arcsec"]) for row in rows])
                day = np.array([float(row["day"]) for row in rows])
                beyond = shortfall > 1.0
                # The days keptab's reader finds beyond 1 arcsec, seen from the
                # observer, are the rows the column puts there.
                helper = np.zeros(len(day), bool)
                for first, last in spans:
                    helper |= (day >= first) & (day <= last)
                np.testing.assert_array_equal(beyond, helper)
                self.assertTrue(0 < beyond.sum() < len(rows))
                self.assertGreater(shortfall.max(), 3600.0)
                self.assertEqual([row["mag"] == "" for row in rows], list(beyond))
                warning = [line for line in result.stderr.splitlines() if "warning" in line]
                self.assertEqual(len(warning), 1)
                self.assertIn("warning: %d rows of the named run stand more than 1 arcsec"
                              % beyond.sum(), warning[0])
                self.assertIn("mag cells are left empty", warning[0])


class TwoRunColumnsTest(TwoRuns):

    def test_only_the_named_run_has_a_place(self):
        result = run_tool("keptab-csv", self.table)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = list(csv.DictReader(io.StringIO(result.stdout)))
        self.assertEqual(len(rows), 193)
        self.assertEqual({row["geo_ra_apparent_h"] for row in rows[:153]}, {""})
        self.assertTrue(all(0.0 <= float(row["geo_ra_apparent_h"]) < 24.0
                            for row in rows[153:]))
        # A range of days computes the same places as the whole table.
        again = run_tool("keptab-csv", "--from", "2025-09-20", self.table)
        later = list(csv.DictReader(io.StringIO(again.stdout)))
        self.assertEqual([row for row in later if row["run"] == "2"], rows[153 + 19:])


if __name__ == "__main__":
    unittest.main()

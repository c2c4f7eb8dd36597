"""Tests of keptab.planets: the elements of a state against skyfield's own
conversion, the fitted state against ERFA's analytic velocity, and the days
the theory is used for. The whole path through keptab-elements and keptab
is tested end to end, against stored positions, in test_keptab_elements.py."""

import unittest
from unittest import mock

import tool_support
import keptab.planets

np = tool_support.np

try:
    from skyfield.api import load
    from skyfield.elementslib import OsculatingElements
    from skyfield.units import Distance, Velocity
except ImportError:
    load = None

AU_KM = 149597870.7
MARS_MASS = 1.0 / 3098708.0


@unittest.skipIf(keptab.planets.MISSING or np is None, "python3-ephem or python3-erfa missing")
class StateTest(unittest.TestCase):

    @unittest.skipIf(load is None, "skyfield is missing (Debian: python3-skyfield)")
    def test_elements_of_a_state_against_skyfield(self):
        timescale = load.timescale(builtin=True)
        for key, mass, jd in (("mercury", 1.0 / 6023600.0, 2466154.5),
                              ("mars", MARS_MASS, 2415020.5),
                              ("neptune", 1.0 / 19412.24, 2461192.5),
                              ("earth", 1.0 / 328900.56, 2461192.5)):
            with self.subTest(key=key):
                position, velocity = keptab.planets.state(key, jd, mass)
                ours = keptab.planets.elements_of_state(position, velocity, mass)
                gm = keptab.planets.GAUSS_K ** 2 * (1.0 + mass) * AU_KM ** 3 / 86400.0 ** 2
                theirs = OsculatingElements(Distance(au=position), Velocity(au_per_d=velocity),
                                            timescale.tt_jd(jd), gm)
                self.assertAlmostEqual(ours["a"], theirs.semi_major_axis.au, delta=1e-12)
                self.assertAlmostEqual(ours["e"], theirs.eccentricity, delta=1e-12)
                for name, angle in (("incl", theirs.inclination),
                                    ("node", theirs.longitude_of_ascending_node),
                                    ("argperi", theirs.argument_of_periapsis),
                                    ("m0", theirs.mean_anomaly)):
                    turn = (ours[name] - angle.degrees + 180.0) % 360.0 - 180.0
                    self.assertAlmostEqual(turn, 0.0, delta=1e-9, msg=name)

    def test_fitted_state_against_an_analytic_velocity(self):
        # The barycentre's positions fitted as the planets' are: ERFA gives
        # its velocity directly. Two-body motion plus a quadratic, over 60
        # days, comes within 1e-6 of it (4e-7 measured).
        for jd in (2415020.5, 2451545.0, 2466154.5):
            with self.subTest(jd=jd):
                position, velocity = keptab.planets.state("earth", jd)
                fitted = keptab.planets.fitted_state(keptab.planets.positions, "earth", jd,
                                                     1.0 / 328900.56)
                self.assertLess(np.linalg.norm(fitted[0] - position), 1e-7)
                self.assertLess(np.linalg.norm(fitted[1] - velocity) / np.linalg.norm(velocity),
                                1e-6)

    def test_osculating_ellipse_meets_the_theory_at_its_epoch(self):
        values = keptab.planets.osculating_elements("mars", 2461192.5, MARS_MASS)
        self.assertEqual(values["epoch"], 2461192.5)
        on_ellipse = keptab.planets.ellipse_positions(values, [2461192.5])[0]
        theory = keptab.planets.positions("mars", [2461192.5])[0]
        # 1e-7 AU: 0.02 arcsecond at Mars's distance, the single-precision
        # rounding of the theory's positions.
        self.assertLess(np.linalg.norm(on_ellipse - theory), 1e-7)

    def test_days_the_theory_is_used_for(self):
        for jd in (keptab.planets.FIRST_DAY - 1.0, keptab.planets.END_DAY, 1e9):
            with self.subTest(jd=jd):
                with self.assertRaisesRegex(keptab.planets.TheoryError, "years -3000 to 4999"):
                    keptab.planets.state("venus", jd)
        keptab.planets.state("venus", keptab.planets.FIRST_DAY + 60.0)


class DriftTableTest(unittest.TestCase):

    def test_the_entry_of_a_run(self):
        # The shortest measured run at least as long; beyond the longest,
        # its figure and no length. A table of three runs stands in for the
        # measured one; the measured figures reach keptab-elements' drift
        # line, checked in test_keptab_elements.py.
        with mock.patch.object(keptab.planets, "DRIFT_RUN_DAYS", (31, 121, 183)), \
                mock.patch.object(keptab.planets, "DRIFT", {"mars": (0.5, 7.0, 20.0)}):
            for days, expected in ((1, (0.5, 31)), (31, (0.5, 31)), (32, (7.0, 121)),
                                   (121, (7.0, 121)), (122, (20.0, 183)), (183, (20.0, 183)),
                                   (184, (20.0, None)), (3654, (20.0, None))):
                with self.subTest(days=days):
                    self.assertEqual(keptab.planets.expected_drift("mars", days), expected)

    def test_the_measured_table_has_a_figure_for_each_run(self):
        for key, row in keptab.planets.DRIFT.items():
            with self.subTest(key=key):
                self.assertEqual(len(row), len(keptab.planets.DRIFT_RUN_DAYS))
                self.assertEqual(list(row), sorted(row))
                self.assertIn(key, keptab.planets.MEAN_ACCURACY)


if __name__ == "__main__":
    unittest.main()

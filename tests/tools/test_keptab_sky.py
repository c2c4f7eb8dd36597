"""Tests of keptab.sky: magnitudes, constellations, east or west of the Sun
and the sexagesimal texts, against PyEphem and published formulas.

    KEPTAB_SOURCE=. python3 tests/tools/test_keptab_sky.py
"""

import math
import os
import sys
import unittest

import numpy as np

SOURCE = os.environ.get("KEPTAB_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools"))
sys.dont_write_bytecode = True

import keptab.sky  # noqa: E402

try:
    import ephem
except ImportError:
    ephem = None


def pyephem_constellation(ra_hours, dec_deg):
    """PyEphem's abbreviation for a J2000 position; it splits Serpens into
    its head and tail (Se1, Se2), which are the one IAU constellation Ser."""
    name = ephem.constellation((math.radians(ra_hours * 15.0), math.radians(dec_deg)),
                               epoch=ephem.J2000)[0]
    return "Ser" if name in ("Se1", "Se2") else name


@unittest.skipIf(ephem is None, "python3-ephem is not installed")
class ConstellationTest(unittest.TestCase):

    def test_random_sky_agrees_with_pyephem(self):
        rng = np.random.default_rng(20261224)
        ra = rng.uniform(0.0, 24.0, 3000)
        dec = np.degrees(np.arcsin(rng.uniform(-1.0, 1.0, 3000)))
        ours = keptab.sky.constellation(ra, dec)
        theirs = [pyephem_constellation(a, d) for a, d in zip(ra, dec)]
        self.assertEqual(list(ours), theirs)

    def test_precession_to_b1875_moves_a_point_across_a_boundary(self):
        # Boundaries of 1875 run along that equinox's parallels and hour
        # circles; 125 years of precession shift a J2000 position by about
        # 1.7 arcmin in declination and several in right ascension. Points
        # just either side of a boundary tell a correct precession from
        # none: they are searched for here along a meridian and must agree
        # with PyEphem on both sides.
        dec = np.linspace(-80.0, 80.0, 16001)
        for ra in (0.5, 6.25, 12.75, 18.1):
            names = keptab.sky.constellation(np.full(dec.shape, ra), dec)
            changes = np.flatnonzero(names[1:] != names[:-1])
            self.assertGreater(len(changes), 2)
            for i in changes:
                for j in (i, i + 1):
                    self.assertEqual(names[j], pyephem_constellation(ra, dec[j]),
                                     "ra %g dec %g" % (ra, dec[j]))

    def test_missing_coordinates(self):
        self.assertEqual(list(keptab.sky.constellation([np.nan, 1.0], [0.0, np.nan])), ["", ""])


@unittest.skipIf(ephem is None, "python3-ephem is not installed")
class SexagesimalTest(unittest.TestCase):

    def test_against_pyephem_texts(self):
        # PyEphem prints hours to 0.01 s and degrees to 0.1 arcsec, as
        # these texts do; the two may round a half differently, so each
        # text is read back and must stand within half its last unit.
        rng = np.random.default_rng(7)
        ra = rng.uniform(0.0, 24.0, 2000)
        dec = rng.uniform(-90.0, 90.0, 2000)
        for hours, text in zip(ra, keptab.sky.ra_hms(ra)):
            h, m, s = text.decode().rstrip("s").replace("h", " ").replace("m", " ").split()
            self.assertTrue(0 <= int(m) < 60 and 0.0 <= float(s) < 60.0, text)
            value = int(h) + int(m) / 60.0 + float(s) / 3600.0
            self.assertLess(abs(value - hours) * 3600.0, 0.005 + 1e-9)
            theirs = str(ephem.hours(math.radians(hours * 15.0)))
            th, tm, ts = theirs.split(":")
            self.assertLess(abs((int(th) + int(tm) / 60.0 + float(ts) / 3600.0) - value)
                            * 3600.0, 0.0101, (text, theirs))
        for degrees, text in zip(dec, keptab.sky.dec_dms(dec)):
            t = text.decode()
            d, m, s = t[1:].rstrip("s").replace("d", " ").replace("m", " ").split()
            self.assertTrue(0 <= int(m) < 60 and 0.0 <= float(s) < 60.0, text)
            value = (-1 if t[0] == "-" else 1) * (int(d) + int(m) / 60.0 + float(s) / 3600.0)
            self.assertLess(abs(value - degrees) * 3600.0, 0.05 + 1e-9)
            theirs = str(ephem.degrees(math.radians(degrees)))
            sign = -1 if theirs.startswith("-") else 1
            td, tm, ts = theirs.lstrip("-").split(":")
            self.assertLess(abs(sign * (int(td) + int(tm) / 60.0 + float(ts) / 3600.0) - value)
                            * 3600.0, 0.101, (text, theirs))

    def test_carries_and_edges(self):
        cases = [(keptab.sky.ra_hms, 23.9999999, b"00h00m00.00s"),
                 (keptab.sky.ra_hms, 0.999999999, b"01h00m00.00s"),
                 (keptab.sky.ra_hms, 12.5, b"12h30m00.00s"),
                 (keptab.sky.ra_hms, math.nan, b""),
                 (keptab.sky.dec_dms, -10.25, b"-10d15m00.0s"),
                 (keptab.sky.dec_dms, -0.00001, b"+00d00m00.0s"),
                 (keptab.sky.dec_dms, -0.5, b"-00d30m00.0s"),
                 (keptab.sky.dec_dms, 89.99999999, b"+90d00m00.0s"),
                 (keptab.sky.dec_dms, 29.99999, b"+30d00m00.0s"),
                 (keptab.sky.dec_dms, math.inf, b"")]
        for function, value, text in cases:
            self.assertEqual(function(np.array([value]))[0], text, (function.__name__, value))

    def test_fixed_text(self):
        values = [-1.234, -0.004, 0.0, 9.996, -30.25, 123456.7, math.nan, -math.inf]
        self.assertEqual(list(keptab.sky.fixed_text(values, 2)),
                         [b"-1.23", b"0.00", b"0.00", b"10.00", b"-30.25", b"123456.70", b"",
                          b""])
        # Values of any size keep every digit of their text.
        for value in (1e300, -2.0 ** 200, 12345678901234567890.5):
            self.assertEqual(keptab.sky.fixed_text([value, 1.0], 2)[0],
                             ("%.2f" % value).encode("ascii"))


class MagnitudeTest(unittest.TestCase):

    def test_parse_magnitude(self):
        good = [("H=3.34,G=0.12", {"H": 3.34, "G": 0.12}),
                (" h = 11.5 , k = 6 ", {"H": 11.5, "K": 6.0}),
                ("planet=Saturn", {"planet": "saturn"}),
                ("planet=pluto", {"planet": "pluto"})]
        for text, params in good:
            self.assertEqual(keptab.sky.parse_magnitude(text), params)
            self.assertEqual(keptab.sky.parse_magnitude(keptab.sky.magnitude_text(params)),
                             params)
        for text in ("H=3.34", "G=0.1,K=4", "H=1,G=2,K=3", "H=x,G=1", "H=nan,G=0.1",
                     "H=1,H=2", "planet=sun", "Q=1", "H=1;G=2", ""):
            with self.assertRaises(keptab.sky.MagnitudeError, msg=text):
                keptab.sky.parse_magnitude(text)

    @unittest.skipIf(ephem is None, "python3-ephem is not installed")
    def test_minor_planet_and_comet_against_pyephem(self):
        # PyEphem's own H-G and comet magnitudes (rounded to 0.01) for
        # bodies it places itself; the phase angle from its three distances.
        ceres = ephem.EllipticalBody()
        ceres._a, ceres._e, ceres._inc = 2.7656, 0.0795, 10.5868
        ceres._Om, ceres._om, ceres._M = 80.2489, 73.294, 188.7
        ceres._epoch_M, ceres._epoch, ceres._H, ceres._G = "2025/5/5", "2000/1/1", 3.34, 0.12
        comet = ephem.EllipticalBody()
        comet._a, comet._e, comet._inc = 2.2, 0.85, 11.35
        comet._Om, comet._om, comet._M = 334.19, 187.03, 350.0
        comet._epoch_M, comet._epoch, comet._g, comet._k = "2023/10/1", "2000/1/1", 11.5, 6.0
        sun = ephem.Sun()
        for body, params in ((ceres, {"H": 3.34, "G": 0.12}), (comet, {"H": 11.5, "K": 6.0})):
            for date in ("2025/8/1", "2025/10/3", "2025/12/31", "2023/10/20", "2024/3/1"):
                body.compute(date)
                sun.compute(date)
                r, delta, big_r = body.sun_distance, body.earth_distance, sun.earth_distance
                phase = math.degrees(math.acos((r * r + delta * delta - big_r * big_r)
                                               / (2.0 * r * delta)))
                m = keptab.sky.apparent_magnitude(params, [r], [delta], [phase])[0]
                self.assertLess(abs(m - body.mag), 0.006, (params, date))

    def test_unknown_is_nan(self):
        for params in (None, {"planet": "pluto"}):
            self.assertTrue(np.isnan(keptab.sky.apparent_magnitude(params, [1.0], [1.0],
                                                                   [0.0], [2451545.0],
                                                                   [0.0], [0.0])).all())

    def test_planet_geometry_is_the_tables(self):
        # The vectors built for skyfield's formula must give back the
        # table's distances and phase angle, and with the Sun's side known,
        # Saturn's sub-solar latitude: compared with the formula run on the
        # true vectors of a geometry made here.
        from skyfield.api import load
        from skyfield.magnitudelib import planetary_magnitude
        from skyfield.positionlib import ICRF
        ts = load.timescale(builtin=True)
        jd = np.array([2461000.5, 2461100.5, 2461200.5])
        earth = np.array([[0.9, -0.2, 0.5], [0.1, 0.98, -0.8], [0.0, 0.0, 0.0]])
        saturn = np.array([[9.0, 9.1, 9.2], [-2.0, -1.0, 0.5], [-0.3, -0.35, -0.4]])
        look = saturn - earth
        delta = np.linalg.norm(look, axis=0)
        r = np.linalg.norm(saturn, axis=0)
        phase = np.degrees(np.arccos(np.sum(saturn * look, axis=0) / (r * delta)))
        eq_look = keptab.sky.ecliptic_to_equator(look)
        eq_earth = keptab.sky.ecliptic_to_equator(earth)
        ra = np.degrees(np.arctan2(eq_look[1], eq_look[0])) / 15.0 % 24.0
        dec = np.degrees(np.arcsin(eq_look[2] / delta))
        t = ts.tt_jd(jd)
        observer = ICRF(eq_earth, t=t, center=10)
        position = ICRF(eq_look, t=t, center=399, target=699)
        position.center_barycentric = observer
        expected = planetary_magnitude(position)
        got = keptab.sky.apparent_magnitude({"planet": "saturn"}, r, delta, phase, jd, ra, dec,
                                            sun_direction=-earth / np.linalg.norm(earth, axis=0))
        np.testing.assert_allclose(got, expected, atol=1e-9)
        # Without the Sun's side the rings' term is unknown.
        rough = keptab.sky.apparent_magnitude({"planet": "saturn"}, r, delta, phase, jd, ra, dec)
        self.assertTrue(np.isnan(rough).all())


class SideTest(unittest.TestCase):

    def test_side(self):
        body = [10.0, 350.0, 200.0, 100.0, 10.0, math.nan]
        sun = [0.0, 10.0, 10.0, 280.0, 10.0, 0.0]
        self.assertEqual(list(keptab.sky.side(body, sun)),
                         ["east", "west", "west", "", "", ""])
        self.assertEqual(list(keptab.sky.side([5.0], [355.0])), ["east"])


if __name__ == "__main__":
    unittest.main()

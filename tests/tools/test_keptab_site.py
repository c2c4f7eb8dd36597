"""keptab.site: the --site text, the airless altitude and azimuth against
PyEphem at the table's hours and between them, the interpolated place and
sidereal time against the direct ones, and the refraction."""

import math
import unittest

import tool_support
from tool_support import np

import keptab.darkness
import keptab.observed_place
import keptab.site
from test_keptab_rise_set import Runs, reference, RUNS, SITES

ARCSEC = 1.0 / 3600.0


class ParseSite(unittest.TestCase):

    def test_sites_and_faults(self):
        site = keptab.site.parse_site("40.4,-3.7,650")
        self.assertEqual((site.lat_deg, site.lon_deg, site.height_m), (40.4, -3.7, 650.0))
        self.assertEqual(keptab.site.parse_site("-33.9, 18.4").zone_hours, 1)
        self.assertEqual(keptab.site.parse_site("64.8,-147.7").zone_hours, -10)
        self.assertEqual(keptab.site.parse_site("0,180").zone_hours, 12)
        self.assertEqual(keptab.site.parse_site("0,-180").zone_hours, -12)
        for text, words in (("91,0", "latitude"), ("-90.5,0", "latitude"),
                            ("10,180.1", "longitude"), ("10,-181", "longitude"),
                            ("10", "LAT,LON"), ("1,2,3,4", "LAT,LON"), ("north,2", "number"),
                            ("1,2,high", "number"), ("1,,2", "number"), ("1,nan", "number"),
                            ("1,2,1e6", "height")):
            with self.assertRaises(keptab.site.SiteError, msg=text) as caught:
                keptab.site.parse_site(text)
            self.assertIn(words, str(caught.exception))
            self.assertNotIn("\n", str(caught.exception))


class AltitudeAzimuth(unittest.TestCase):

    def test_within_5_arcsec_of_pyephem(self):
        """At 0h TT (the table's rows) and between them, every 5th day of
        the four runs at the three sites."""
        _, altaz = reference()
        worst_alt = worst_az = 0.0
        for (planet, site), rows in sorted(altaz.items()):
            night = Runs.night(planet, site)
            tt = np.array([r[0] for r in rows])
            alt, az = night.track.alt_az(tt)
            ref_alt, ref_az = np.array([r[2] for r in rows]), np.array([r[3] for r in rows])
            d_alt = np.abs(alt - ref_alt) * 3600.0
            # The azimuth's arc on the sky, away from the zenith.
            d_az = np.abs((az - ref_az + 180.0) % 360.0 - 180.0) * np.cos(np.radians(ref_alt))
            d_az *= 3600.0
            worst_alt, worst_az = max(worst_alt, d_alt.max()), max(worst_az, d_az.max())
            self.assertLess(d_alt.max(), 5.0, (planet, site))
            self.assertLess(d_az.max(), 5.0, (planet, site))
        print("worst airless differences from PyEphem: altitude %.2f\", azimuth %.2f\""
              % (worst_alt, worst_az))

    def test_topocentric_place_within_5_arcsec_of_pyephem(self):
        """The right ascension and declination of date seen from the site
        (keptab-night --rows' ra_topocentric_h, dec_topocentric_deg)
        against PyEphem's ra and dec for the Observer, at the same
        instants."""
        _, altaz = reference()
        for (planet, site), rows in sorted(altaz.items()):
            night = Runs.night(planet, site)
            ra, dec, _ = night.track.topocentric(np.array([r[0] for r in rows]))
            ref_ra, ref_dec = np.array([r[4] for r in rows]), np.array([r[5] for r in rows])
            d_dec = np.abs(dec - ref_dec) * 3600.0
            d_ra = (np.abs((ra - ref_ra + 12.0) % 24.0 - 12.0) * 15.0 * 3600.0
                    * np.cos(np.radians(ref_dec)))
            self.assertLess(d_dec.max(), 5.0, (planet, site))
            self.assertLess(d_ra.max(), 5.0, (planet, site))

    def test_the_ut_of_the_reference_is_the_clocks(self):
        _, altaz = reference()
        rows = altaz[("venus", "madrid")]
        night = Runs.night("venus", "madrid")
        tt, ut = np.array([r[0] for r in rows]), np.array([r[1] for r in rows])
        self.assertLess(np.max(np.abs(night.ut(tt) - ut)) * 86400.0, 0.01)


class Interpolation(unittest.TestCase):

    def test_grid_place_and_sidereal_time_match_the_direct_ones(self):
        """Between the grid's nodes the body's and the Sun's places stay
        within 0.01 arcsec of observed_place's and the Sun's worked out at
        the instant, and the sidereal time within 0.05 arcsec of ERFA's gst06a."""
        import erfa
        for planet in ("venus", "mars"):
            bodies, days = Runs.bodies_and_days(planet)
            sky = keptab.site.Sky(bodies, days[0] - 3, days[-1] + 3)
            t = days[0] + np.linspace(0.0, days[-1] - days[0], 517)
            places = keptab.observed_place.Places(bodies)
            body, sun, rbpn = keptab.site.apparent_vectors(places, t)
            sun = keptab.darkness.sun_correction(places, t, sun, rbpn)
            for grid, direct in ((sky.body, body), (sky.sun, sun)):
                got = grid(t)
                cos = np.sum(got * direct, axis=1) / np.linalg.norm(got, axis=1) / np.linalg.norm(
                    direct, axis=1)
                arc = np.degrees(np.arccos(np.clip(cos, -1.0, 1.0))) * 3600.0
                self.assertLess(arc.max(), 0.01, planet)
                distance = np.linalg.norm(got, axis=1) / np.linalg.norm(direct, axis=1) - 1.0
                self.assertLess(np.abs(distance).max(), 1e-8)
            ra_apparent = places.values(t)[2]
            ra_direct = np.degrees(np.arctan2(body[:, 1], body[:, 0])) % 360.0 / 15.0
            # keptab-csv's column takes the precession-nutation from a grid
            # of its own (within 7.7 mas): 3e-7 hours is 4.5 mas.
            self.assertLess(np.max(np.abs((ra_direct - ra_apparent + 12) % 24 - 12)), 3e-7)
            ut1 = sky.clock.ut1(t)
            gst = erfa.gst06a(ut1, 0.0, t, 0.0)
            gast = sky.clock.gast(t)
            mas = np.abs((gast - gst + math.pi) % (2 * math.pi) - math.pi) * 206264806.0
            self.assertLess(mas.max(), 50.0, planet)


class Timescale(unittest.TestCase):

    def test_the_timescale_is_skyfields_builtin_one(self):
        """keptab.site's timescale, made without skyfield.api, gives the
        Delta T of load.timescale(builtin=True) bit for bit, from the
        long-term parabola of 2000 BC through the IERS days to 3000."""
        from skyfield.api import load
        days = np.concatenate([np.linspace(990000.0, 2816000.0, 4001),
                               2440000.0 + np.arange(0.0, 25000.0, 0.37)])
        ours = keptab.site.timescale().tt_jd(days).delta_t
        theirs = load.timescale(builtin=True).tt_jd(days).delta_t
        self.assertEqual(np.asarray(ours).tobytes(), np.asarray(theirs).tobytes())


class Refraction(unittest.TestCase):

    def test_refraction(self):
        """34' at the horizon (the airless altitude -34') and 1' at 45
        degrees for 1010 hPa and 10 C, none at the zenith, scaled by the
        pressure, and PyEphem's within 0.2' above 5 degrees."""
        import ephem
        r = keptab.site.refraction_deg(np.array([-34.0 / 60.0, 45.0, 90.0])) * 60.0
        self.assertAlmostEqual(r[0], 34.0, delta=0.6)
        self.assertAlmostEqual(r[1], 0.99, delta=0.03)
        self.assertAlmostEqual(r[2], 0.0, delta=0.001)
        half = keptab.site.refraction_deg(np.array([10.0]), 505.0, 10.0)
        self.assertAlmostEqual(half[0], keptab.site.refraction_deg(np.array([10.0]))[0] / 2)
        # PyEphem's apparent altitude of a star, with and without air.
        observer = ephem.Observer()
        observer.lat, observer.lon, observer.date = "40.4", "-3.7", "2026/1/1 20:00"
        observer.temp, observer.pressure = 10.0, 1010.0
        for name in ("Sirius", "Vega", "Capella", "Rigel", "Deneb", "Arcturus"):
            star = ephem.star(name)
            star.compute(observer)
            refracted = math.degrees(star.alt)
            observer.pressure = 0.0
            star.compute(observer)
            airless = math.degrees(star.alt)
            observer.pressure = 1010.0
            if airless > 5.0:
                mine = keptab.site.refraction_deg(np.array([airless]))[0]
                self.assertAlmostEqual(mine * 60.0, (refracted - airless) * 60.0, delta=0.2,
                                       msg=name)


if __name__ == "__main__":
    unittest.main()

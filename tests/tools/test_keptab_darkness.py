"""keptab.darkness: the dark of each night within a minute of PyEphem's
Sun at -18 degrees, the Sun against ERFA's epv00 worked out at the
instant, and the seen part and best moment against the body's own
crossings and altitudes."""

import math
import unittest

import tool_support
from tool_support import np

import keptab.darkness
import keptab.dates
from test_keptab_rise_set import Runs, reference


class Dark(unittest.TestCase):

    def test_dark_within_a_minute_of_pyephem(self):
        events, _ = reference()
        worst = 0.0
        for (planet, site), days in sorted(events.items()):
            night = Runs.night(planet, site)
            n = night.nights
            index = {keptab.dates.iso_day(jd): i for i, jd in enumerate(night.dates)}
            zone = night.site.zone_hours / 24.0
            for date, values in days.items():
                i = index[date]
                dusk, dawn = values[3], values[4]
                next_noon = night.dates[i] + 1.5 - zone
                where = "%s %s %s" % (planet, site, date)
                if isinstance(dusk, float) and dusk < next_noon:
                    self.assertTrue(n.dark[i], where)
                    for mine, ref in ((n.dark_from[i], dusk), (n.dark_to[i], dawn)):
                        difference = abs(night.ut(mine) - ref) * 86400.0
                        self.assertLess(difference, 60.0, where)
                        worst = max(worst, difference)
                elif dusk == "always":
                    self.assertFalse(n.dark[i], where)
        print("worst dark-window difference from PyEphem: %.2f s" % worst)

    def test_no_dark_at_fairbanks_in_summer(self):
        night = Runs.night("venus", "fairbanks")
        june = [i for i, jd in enumerate(night.dates) if keptab.dates.iso_day(jd)[5:7] == "06"]
        self.assertFalse(night.nights.dark[june].any())
        self.assertTrue(night.nights.dark[:3].all())  # the first days of April


class Seen(unittest.TestCase):

    def test_seen_and_best_moment(self):
        """Seen from and to lie in the dark, the body stands at the chosen
        altitude at their ends inside it, and no moment of the dark is
        higher than the best one."""
        night = Runs.night("jupiter", "madrid")
        n = night.nights
        seen = np.isfinite(n.seen_from)
        self.assertTrue(seen.sum() > 100)
        self.assertTrue(np.all(n.seen_from[seen] >= n.dark_from[seen]))
        self.assertTrue(np.all(n.seen_to[seen] <= n.dark_to[seen]))
        inside = seen & (n.seen_from > n.dark_from + 1e-6)
        alt, _ = night.track.alt_az(n.seen_from[inside])
        self.assertLess(np.max(np.abs(alt - 10.0)), 1e-4)
        for i in np.flatnonzero(n.dark)[::7]:
            t = np.linspace(n.dark_from[i], n.dark_to[i], 400)
            alt, _ = night.track.alt_az(t)
            self.assertGreaterEqual(n.best_alt[i] + 1e-6, alt.max())
            self.assertLessEqual(n.seen_days[i], n.seen_to[i] - n.seen_from[i] + 1e-9
                                 if seen[i] else 0.0)


class Sun(unittest.TestCase):

    def test_sun_against_epv00_and_the_ellipse(self):
        """The Sun's place moved to epv00 stays within 0.2 arcsec of the
        one worked out from epv00 at each instant (aberration and
        precession-nutation as for the body); the ellipse's own Sun is
        within 20 arcsec over a 121-day run."""
        import erfa
        import keptab.observed_place
        import keptab.site
        bodies, days = Runs.bodies_and_days("mars")
        places = keptab.observed_place.Places(bodies)
        t = np.linspace(days[0], days[-1], 301)
        _, ellipse_sun, rbpn = keptab.site.apparent_vectors(places, t)
        sun = keptab.darkness.sun_correction(places, t, ellipse_sun, rbpn)
        heliocentric, barycentric = erfa.epv00(t, 0.0)
        earth = heliocentric["p"]
        c = keptab.observed_place.speed_of_light()
        distance = np.linalg.norm(earth, axis=1)
        beta = barycentric["v"] / c
        direct = erfa.ab(-earth / distance[:, None], beta, distance,
                         np.sqrt(1.0 - np.sum(beta * beta, axis=1)))
        direct = np.einsum("nij,nj->ni", rbpn, direct)
        for vectors, limit in ((sun, 0.2), (ellipse_sun, 20.0)):
            unit = vectors / np.linalg.norm(vectors, axis=1)[:, None]
            arc = np.degrees(np.arccos(np.clip(np.sum(unit * direct, axis=1), -1, 1))) * 3600
            self.assertLess(arc.max(), limit)


if __name__ == "__main__":
    unittest.main()

"""keptab.rise_set against PyEphem: rising, transit and setting of Venus,
Mars, Jupiter and Saturn at three sites over 121-day runs, "always up"
and "never up" at Fairbanks (tests/tools/data/night_reference.txt, from
night_reference.py beside it)."""

import argparse
import math
import os
import shutil
import subprocess
import tempfile
import unittest

import tool_support
from tool_support import np

import keptab.bodies
import keptab.commands.night
import keptab.rise_set
import keptab.site

REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data",
                         "night_reference.txt")
SITES = {"madrid": "40.4,-3.7", "cape": "-33.9,18.4", "fairbanks": "64.8,-147.7"}
RUNS = {"venus": "2026-04-01", "mars": "2018-06-01", "jupiter": "2026-01-01",
        "saturn": "2026-07-01"}
MINUTE = 1.0 / 1440.0


def reference():
    """{(planet, site): {date: (rise, transit, set, dusk, dawn)}} with
    the UT JDs as floats or the words "always"/"never"; and the altaz
    lines as {(planet, site): [(jd_tt, jd_ut, alt, az, ra, dec)]}."""
    events, altaz = {}, {}
    with open(REFERENCE) as stream:
        for line in stream:
            words = line.split()
            if not words or words[0] == "#":
                continue
            key = (words[1], words[2])
            values = [w if w in ("always", "never") else float(w) for w in words[4:]]
            if words[0] == "event":
                events.setdefault(key, {})[words[3]] = values
            else:
                altaz.setdefault(key, []).append(tuple(float(w) for w in words[3:]))
    return events, altaz


def night_args(**changes):
    values = dict(horizon=keptab.rise_set.HORIZON_DEG, altitude=10.0, twilight="astronomical",
                  pressure=1010.0, temperature=10.0)
    values.update(changes)
    return argparse.Namespace(**values)


class Runs:
    """The four runs' tables (keptab-elements, then keptab), made once a
    process, and their Night at each site."""
    directory = None
    nights = {}

    @classmethod
    def bodies_and_days(cls, planet):
        if cls.directory is None:
            cls.directory = tempfile.mkdtemp(prefix="keptab-night-")
        where = os.path.join(cls.directory, planet)
        if not os.path.isdir(where):
            os.mkdir(where)
            result = tool_support.run_tool("keptab-elements", "--observed", planet,
                                           "--observer", "earth", "--from", RUNS[planet],
                                           "--days", "121", cwd=where)
            assert result.returncode == 0, result.stderr
            subprocess.run([tool_support.KEPTAB], cwd=where, check=True, timeout=60)
        return keptab.commands.night.run_days(os.path.join(where, "NOVU.DAT"), None)

    @classmethod
    def night(cls, planet, site):
        key = (planet, site)
        if key not in cls.nights:
            bodies, days = cls.bodies_and_days(planet)
            cls.nights[key] = keptab.commands.night.Night(
                bodies, days, keptab.site.parse_site(SITES[site]), night_args())
        return cls.nights[key]

    @classmethod
    def clean(cls):
        if cls.directory:
            shutil.rmtree(cls.directory)
            cls.directory = None
            cls.nights = {}



def tearDownModule():
    Runs.clean()



class RiseTransitSet(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.events, _ = reference()

    def test_within_a_minute_of_pyephem(self):
        import keptab.dates
        worst = {}
        for (planet, site), days in sorted(self.events.items()):
            night = Runs.night(planet, site)
            zone = night.site.zone_hours / 24.0
            d = night.day
            index = {keptab.dates.iso_day(jd): i for i, jd in enumerate(night.dates)}
            for date, values in days.items():
                i = index[date]
                midnight = night.dates[i] - zone
                for name, mine, ref in (("rise", d.rise[i], values[0]),
                                        ("transit", d.transit[i], values[1]),
                                        ("set", d.set[i], values[2])):
                    where = "%s %s %s %s" % (planet, site, date, name)
                    in_day = isinstance(ref, float) and ref < midnight + 1.0
                    if not in_day:
                        # PyEphem's next event is on a later day, or there is none.
                        if isinstance(ref, float):
                            self.assertTrue(math.isnan(mine), where)
                        continue
                    self.assertFalse(math.isnan(mine), where)
                    difference = abs(night.ut(mine) - ref) * 86400.0
                    self.assertLess(difference, 60.0, where)
                    worst[name] = max(worst.get(name, 0.0), difference)
        print("worst differences from PyEphem (s):", worst)

    def test_always_up_and_never_up_at_fairbanks(self):
        """Where PyEphem finds neither a rising nor a setting from the
        local midnight, nor from the next, as the body is always up (or
        never up), the day says so; a day said so is one of those; and
        each word appears in the runs."""
        import keptab.dates
        seen = set()
        for planet in RUNS:
            night = Runs.night(planet, "fairbanks")
            index = {keptab.dates.iso_day(jd): i for i, jd in enumerate(night.dates)}
            days = self.events[(planet, "fairbanks")]
            for date, values in days.items():
                state = night.day.state[index[date]]
                following = keptab.dates.iso_day(night.dates[index[date]] + 1.0)
                after = days.get(following)
                for word, expected in (("always", keptab.rise_set.ALWAYS_UP),
                                       ("never", keptab.rise_set.NEVER_UP)):
                    both = values[0] == values[2] == word
                    if both and after is not None and after[0] == after[2] == word:
                        self.assertEqual(state, expected, "%s %s" % (planet, date))
                        seen.add(word)
                    if state == expected:
                        self.assertTrue(both, "%s %s" % (planet, date))
        self.assertEqual(seen, {"always", "never"})


class Band(unittest.TestCase):

    def test_time_up_adds_to_the_whole_span(self):
        """The time up and the time down in windows add to the windows,
        and the first and last moments up bound the crossings inside."""
        night = Runs.night("venus", "madrid")
        band = night.horizon
        a = night.dates[:-1]
        b = a + 1.0
        up = band.time_up(a, b)
        down = (b - a) - up
        self.assertTrue(np.all(up >= -1e-12) and np.all(down >= -1e-12))
        first, last = band.first(a, b), band.last(a, b)
        self.assertTrue(np.all((first >= a) & (first <= last) & (last <= b)))
        # A window from a rising to the next setting is up all along.
        rise = band.rises[5]
        setting = band.sets[band.sets > rise][0]
        self.assertAlmostEqual(float(band.time_up(np.array([rise]), np.array([setting]))[0]),
                               setting - rise, places=9)


if __name__ == "__main__":
    unittest.main()

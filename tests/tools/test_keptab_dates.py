"""Tests of keptab.dates: the calendar on its anchors, every form of a
day, a round trip of random days, and the three date texts."""

import math
import random
import unittest

import tool_support  # noqa: F401  (the tools' modules on sys.path)
import keptab.dates


class DatesTest(unittest.TestCase):

    def test_anchors(self):
        for jd, text in ((2451545.0, "2000-01-01T12:00"), (2299160.5, "1582-10-15T00:00"),
                         (2299159.5, "1582-10-04T00:00"), (0.0, "-4712-01-01T12:00")):
            with self.subTest(jd=jd):
                self.assertEqual(keptab.dates.iso_date(jd), text)
                self.assertEqual(keptab.dates.parse_day(text), jd)

    def test_forms_of_a_day(self):
        for text in ("2025-10-02", "2025-10-02T00:00", "2460950.5", "JD2460950.5",
                     "MJD60950"):
            self.assertEqual(keptab.dates.parse_day(text), 2460950.5, text)
        self.assertEqual(keptab.dates.parse_day("2025-10-02T06:00"), 2460950.75)
        for text in ("1582-10-10", "2025-02-29", "2025-13-01", "02.10.2025", "nan", "1e308"):
            with self.assertRaises(keptab.dates.DateError, msg=text):
                keptab.dates.parse_day(text)

    def test_random_days_round_trip_and_follow_each_other(self):
        generator = random.Random(10)
        for _ in range(20000):
            jd = generator.randint(-2000000, 5000000) + 0.5 + generator.randint(0, 1439) / 1440.0
            year, month, day, hour, minute = keptab.dates.jd_to_calendar(jd)
            back = keptab.dates.calendar_to_jd(year, month, day, hour, minute)
            self.assertLess(abs(back - jd), 1e-6, (jd, year, month, day))
            following = keptab.dates.jd_to_calendar(math.floor(jd - 0.5) + 1.5)[:3]
            self.assertIn(following, (
                (year, month, day + 1), (year, month + 1, 1), (year + 1, 1, 1),
                (1582, 10, 15)), jd)

    def test_every_printed_date_reads_back(self):
        # Days out to LARGEST_DAY have years of seven and eight digits.
        days = [sign * (magnitude - fraction) for sign in (1, -1)
                for magnitude in (3.6e8, 3.7e8, 3.8e8, 1e9, 9.99e9, keptab.dates.LARGEST_DAY)
                for fraction in (0.0, 0.25)]
        for jd in days:
            with self.subTest(jd=jd):
                text = keptab.dates.iso_date(jd)
                self.assertEqual(keptab.dates.parse_day(text), jd, text)
                self.assertEqual(keptab.dates.parse_day(keptab.dates.iso_day(jd)),
                                 math.floor(jd - 0.5) + 0.5)
        for text in ("+27400000-01-01", "-99999999-01-01"):
            with self.subTest(text=text):
                with self.assertRaisesRegex(keptab.dates.DateError, "too far"):
                    keptab.dates.parse_day(text)


class DateTextTest(unittest.TestCase):

    def test_the_three_texts(self):
        for jd, iso, day in ((2451545.0, "2000-01-01T12:00", "2000-01-01"),
                             (2299159.5, "1582-10-04T00:00", "1582-10-04"),
                             (0.0, "-4712-01-01T12:00", "-4712-01-01")):
            with self.subTest(jd=jd):
                self.assertEqual(keptab.dates.iso_date(jd), iso)
                self.assertEqual(keptab.dates.iso_day(jd), day)
                self.assertEqual(keptab.dates.iso_date_or_blank(jd), iso)
                self.assertEqual(keptab.dates.iso_date_or_note(jd), iso)
        self.assertEqual(keptab.dates.iso_date_or_blank(None), "")
        for jd in (math.nan, math.inf, 2e10):
            with self.subTest(jd=jd):
                self.assertEqual(keptab.dates.iso_date_or_note(jd), "no calendar date")
                with self.assertRaises(keptab.dates.DateError):
                    keptab.dates.iso_day(jd)


if __name__ == "__main__":
    unittest.main()

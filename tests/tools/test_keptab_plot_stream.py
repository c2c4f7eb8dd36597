"""keptab.plot.stream: what a long run's reading keeps, fed in pieces of
any size, against the same computed on the whole columns at once."""

import unittest

from tool_support import np

from keptab.plot import stream, track


def cut(values, sizes):
    """values in consecutive pieces of the sizes given (cycled)."""
    pieces, at, k = [], 0, 0
    while at < len(values):
        size = sizes[k % len(sizes)]
        pieces.append(slice(at, at + size))
        at += size
        k += 1
    return pieces


# Piece sizes: one at a time, uneven, one piece.
CUTS = ([1], [3, 700, 1, 64, 2], [10 ** 9])


def sky_run(rows, seed=1):
    """Days, right ascension (crossing 0 h), declination and longitude of
    a track with retrograde loops, a few rows without a position."""
    generator = np.random.default_rng(seed)
    days = 2451545.0 + np.arange(rows, dtype=float)
    lon = (350.0 + 0.5 * np.arange(rows) + 40.0 * np.sin(np.arange(rows) / 60.0)) % 360.0
    ra = (lon / 15.0) % 24.0
    dec = 20.0 * np.sin(np.radians(lon)) + generator.normal(0.0, 0.01, rows)
    gone = generator.choice(rows, rows // 50, replace=False)
    ra[gone] = np.nan
    return days, ra, dec, lon


class ExtremesTest(unittest.TestCase):

    def test_each_bucket_keeps_its_extremes_however_the_rows_come(self):
        generator = np.random.default_rng(7)
        rows = 20000
        days = np.arange(rows, dtype=float)
        values = np.cumsum(generator.normal(size=rows))
        values[5000:5030] = np.nan  # a gap: the rows on either side are kept
        values[-1] = np.nan
        results = []
        for sizes in CUTS:
            extremes = stream.Extremes(buckets=50)
            for part in cut(values, sizes):
                extremes.add(days[part], values[part])
            results.append(extremes.points())
        for other in results[1:]:
            np.testing.assert_array_equal(results[0][0], other[0])
            np.testing.assert_array_equal(results[0][1], other[1])
        kept_days, kept_values = results[0]
        self.assertTrue(np.all(np.diff(kept_days) > 0))
        np.testing.assert_array_equal(kept_values, values[kept_days.astype(int)])
        self.assertLessEqual(len(kept_days), 2 * 50 + 6)
        size = 512  # the least power of two of rows a bucket with 50 buckets for 20000 rows
        for start in range(0, rows, size):
            bucket = values[start:start + size]
            if np.isfinite(bucket).any():
                inside = kept_values[(kept_days >= start) & (kept_days < start + size)]
                self.assertIn(np.nanmin(bucket), inside)
                self.assertIn(np.nanmax(bucket), inside)
        for row in (0, 4999, 5000, 5029, 5030, rows - 2):
            self.assertIn(row, kept_days)


class TurnsTest(unittest.TestCase):

    def test_turns_fed_in_pieces_count_as_on_the_whole_series(self):
        generator = np.random.default_rng(3)
        values = np.sin(np.arange(5000) / 37.0) + generator.normal(0.0, 0.01, 5000)
        values[[10, 11, 400, 2999]] = np.nan
        values[1000:1010] = values[999]  # a flat stretch: no turn
        step = np.sign(np.diff(values))
        step = step[np.isfinite(step) & (step != 0)]
        whole = int(np.count_nonzero(step[1:] != step[:-1]))
        self.assertGreater(whole, 100)
        for sizes in CUTS:
            turns = stream.Turns()
            for part in cut(values, sizes):
                turns.add(values[part])
            self.assertEqual(turns.count, whole, sizes)

    def test_series_turns_do_not_depend_on_the_pieces(self):
        days, ra, dec, lon = sky_run(3000)
        columns = {"day": days, "ra_hours": ra, "dec_deg": dec, "ecl_lon_deg": lon,
                   "elong_deg": 90.0 + 80.0 * np.sin(days / 100.0),
                   "obs_dist": 1.5 + np.cos(days / 100.0),
                   "sun_dist": 1.5 + 0.1 * np.cos(days / 300.0),
                   "phase_deg": 90.0 + 10.0 * np.sin(days / 50.0)}
        counts = []
        for sizes in CUTS:
            series = stream.SeriesTurns()
            for part in cut(days, sizes):
                series.add({name: values[part] for name, values in columns.items()})
            counts.append(series.counts())
        self.assertEqual(counts[0], counts[1])
        self.assertEqual(counts[0], counts[2])
        # Across 0 h and 360 degrees, the turns are those of the loops:
        # two each (a station into retrograde and one out of it).
        loops = int(np.count_nonzero(np.diff(track.retrograde_flags(lon).astype(int)) != 0))
        self.assertEqual(counts[0]["ecl_lon_deg"], loops)
        sign = np.sign(columns["phase_deg"] - 90.0)
        self.assertEqual(counts[0]["phase_deg"], int(np.count_nonzero(sign[1:] != sign[:-1])))

    def test_hour_steps_are_those_of_unwrap(self):
        hours = np.array([23.5, 23.9, 0.2, 0.1, 23.95, 12.0, 0.0, 23.99999, 1.0])
        np.testing.assert_allclose(stream.hour_steps(np.diff(hours)),
                                   np.diff(np.unwrap(hours, period=24.0)), atol=1e-12)


class LongTrackTest(unittest.TestCase):

    def test_the_track_kept_does_not_depend_on_the_pieces(self):
        days, ra, dec, lon = sky_run(4000)
        tracks = []
        for sizes in CUTS:
            long = stream.LongTrack()
            for part in cut(days, sizes):
                long.add(days[part], ra[part], dec[part], lon[part])
            long.finish()
            tracks.append(long)
        flags = track.retrograde_flags(lon)
        present = np.isfinite(ra) & np.isfinite(dec)
        for long in tracks:
            for flag in (False, True):
                chosen = present & (flags == flag)
                cells = np.zeros(stream.TRACK_GRID[::-1], dtype=bool)
                cells[stream.grid_cell(dec[chosen], -90.0, 180.0, stream.TRACK_GRID[1]),
                      stream.grid_cell(ra[chosen], 0.0, 24.0, stream.TRACK_GRID[0])] = True
                np.testing.assert_array_equal(long.cells[flag], cells)
            first, last = np.flatnonzero(present)[[0, -1]]
            self.assertEqual(long.first, (ra[first], dec[first], days[first]))
            self.assertEqual(long.last, (ra[last], dec[last], days[last]))
            self.assertEqual(long.dec_range, [dec[present].min(), dec[present].max()])
            self.assertEqual((long.present, long.count), (int(present.sum()), len(days)))
            self.assertTrue(long.retrograde and long.turned)
            self.assertEqual(sorted(long.years), sorted(tracks[0].years))
            np.testing.assert_array_equal(long.hours, tracks[0].hours)
            np.testing.assert_array_equal(long.kept_hours, tracks[0].kept_hours)
        # The hours binned cover the stretch the hours themselves do.
        _, low, high, gap = track.contiguous_hours(ra)
        self.assertEqual(stream.binned_contiguous_hours(tracks[0].hours), (low, high, gap))
        turns = np.flatnonzero(present[1:] & present[:-1] & (flags[1:] != flags[:-1])) + 1
        _, low, high, _ = track.contiguous_hours(ra[turns.min():turns.max() + 1])
        self.assertEqual(stream.binned_contiguous_hours(tracks[0].kept_hours)[:2], (low, high))

    def test_new_years_are_the_first_rows_on_or_after_them(self):
        days, ra, dec, lon = sky_run(1200)
        long = stream.LongTrack()
        for part in cut(days, [5, 300]):
            long.add(days[part], ra[part], dec[part], lon[part])
        long.finish()
        present = np.flatnonzero(np.isfinite(ra) & np.isfinite(dec))
        # 2000-01-01 (0 h, before the first row, which it takes), 2001-01-01,
        # 2002-01-01 and 2003-01-01.
        self.assertEqual(sorted(long.years), [2451544.5, 2451910.5, 2452275.5, 2452640.5])
        for jd, (row, x, y, day) in long.years.items():
            k = int(np.searchsorted(days[present], jd))
            self.assertEqual((row, x, y, day),
                             (k, ra[present[k]], dec[present[k]], days[present[k]]))


if __name__ == "__main__":
    unittest.main()

"""keptab.plot.views: a run held whole and the same run forced through the
long-run path (read block by block, in small blocks) answer the picture's
questions alike, and give the same panels, markers and dates."""

import unittest

from tool_support import MarsTable, np

import keptab.plot.figure
import keptab.plot.layout
import keptab.plot.marks
import keptab.plot.run
import keptab.plot.views

# A block of the table a read: small, so that the long path's pieces are many.
BLOCK_LINES = 64
MAGNITUDE = {"H": -1.5, "G": 0.15}


class ViewProtocolTest(MarsTable):
    """Mars from the Earth, 800 days: the 2001 opposition, its retrograde
    loop, a closest approach, quadratures."""

    def views(self, spans=None, label_every=None, days=(None, None)):
        _, whole, _ = keptab.plot.run.read_run(self.table, *days)
        _, long, _ = keptab.plot.run.read_run(self.table, *days, held_rows=0,
                                              block_lines=BLOCK_LINES)
        self.assertIsNone(whole.long)
        self.assertIsNotNone(long.long)

        def pieces(columns):
            return keptab.plot.run.run_pieces(self.table, *days, long.run, columns,
                                              block_lines=BLOCK_LINES)
        return (keptab.plot.views.view_of(whole, None, MAGNITUDE, None, spans, label_every),
                keptab.plot.views.view_of(long, pieces, MAGNITUDE, None, spans, label_every))

    def test_the_two_views_answer_alike(self):
        # The whole run enters 19 constellations, too many to date; from
        # 2000-12-20 to 2001-10-16 it enters 6.
        for days, spans, shaded, entries in (
                ((None, None), [(2451600.0, 2451650.0), (2451900.5, 2451900.5)], 51, 19),
                ((2451900.5, 2452200.5), [(2451600.0, 2451950.0)], 50, 6)):
            with self.subTest(days=days):
                self.compare(days, spans, shaded, entries)

    def compare(self, days, spans, shaded, entries):
        held, long = self.views(spans=spans, days=days)
        self.assertIsInstance(held, keptab.plot.views.HeldView)
        self.assertIsInstance(long, keptab.plot.views.LongView)
        self.assertEqual((held.magnitude, held.shaded_days), (True, shaded))
        self.assertEqual((long.magnitude, long.shaded_days), (True, shaded))
        self.assertEqual(held.turns(), long.turns())
        for name in ("sun_dist", "obs_dist", "elong_deg", "phase_deg", "illum_frac",
                     "magnitude"):
            with self.subTest(curve=name):
                (hd, hv), (ld, lv) = held.curve(name), long.curve(name)
                self.assertEqual((np.nanmin(hv), np.nanmax(hv)), (np.nanmin(lv), np.nanmax(lv)))
                self.assertEqual((hd[0], hd[-1]), (ld[0], ld[-1]))
        events, found = held.events(constellations=True, wanted=True)
        self.assertEqual(long.events(constellations=True, wanted=True), (events, found))
        self.assertEqual(found, entries)
        kinds = {event.kind for event in events}
        self.assertLessEqual({"opposition", "stationary", "closest"}, kinds)
        self.assertEqual("constellation" in kinds,
                         entries <= keptab.plot.marks.MOST_CONSTELLATIONS)
        times = np.array([event.jd_tt for event in events])
        held_track, long_track = held.track(), long.track()
        self.assertEqual(held_track.placement, long_track.placement)
        for field in ("dec_range", "first", "last", "retrograde", "dated", "gap"):
            self.assertEqual(getattr(held_track, field), getattr(long_track, field), field)
        self.assertTrue(held_track.dated)
        self.assertIsNotNone(held_track.rows)
        self.assertIsNotNone(long_track.cells)
        np.testing.assert_array_equal(held.track_at(times, held_track.placement),
                                      long.track_at(times, long_track.placement))
        for column in ("elong_deg", "obs_dist", "sun_dist", "illum_frac", "magnitude"):
            self.assertEqual([held.value_at(t, column) for t in times],
                             [long.value_at(t, column) for t in times], column)

    def test_events_only_where_a_panel_would_mark_them(self):
        held, long = self.views()
        for view in (held, long):
            with self.subTest(view=type(view).__name__):
                events, entries = view.events(constellations=False, wanted=False)
                self.assertEqual((events, entries), ([], 0))
                events, entries = view.events(constellations=True, wanted=False)
                self.assertGreater(entries, 0)
                self.assertTrue(events)  # the entries call for the events

    def test_the_same_panels_from_either_view(self):
        layouts = []
        for view in self.views(label_every=60):
            picture = keptab.plot.figure.compose(view, (2451545.0, 2452344.0), None, None,
                                                 "Mars")
            keptab.plot.figure.place(picture)
            layouts.append(keptab.plot.layout.describe(picture))
            picture.figure.clear()
        held, long = layouts
        # The held track enlarges its loop in an inset, which dates the
        # events there; the long track, drawn as cells, has none.
        self.assertIn("inset", held["panels"])
        self.assertEqual(set(held["panels"]) - {"inset"}, set(long["panels"]))
        self.assertIn("magnitude", long["panels"])

        def dated(layout, *names):
            panels = [layout["panels"][name] for name in names if name in layout["panels"]]
            return (sorted((m["family"], m["time"]) for panel in panels
                           for m in panel["markers"] if m["time"]),
                    sorted(label["text"] for panel in panels for label in panel["labels"]
                           if label["dates"]))

        self.assertEqual(dated(held, "sky", "inset"), dated(long, "sky"))
        self.assertTrue(dated(long, "sky")[0])
        for name, panel in long["panels"].items():
            other = held["panels"][name]
            with self.subTest(panel=name):
                self.assertEqual(panel["notes"], other["notes"])
                if name == "sky":
                    continue
                self.assertEqual(dated(long, name), dated(held, name))
                self.assertEqual(sorted(label["text"] for label in panel["labels"]),
                                 sorted(label["text"] for label in other["labels"]))
                self.assertEqual([(c["label"], c["least"], c["greatest"])
                                  for c in panel["curves"]],
                                 [(c["label"], c["least"], c["greatest"])
                                  for c in other["curves"]])
        self.assertTrue(dated(long, "angles")[0])

if __name__ == "__main__":
    unittest.main()

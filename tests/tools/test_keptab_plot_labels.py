"""keptab.plot.labels: the Labeller places each label clear of the others,
of the markers and of what is blocked, inside the frame, and gives up
where no place is left."""

import itertools
import unittest

from tool_support import np


def overlap(a, b):
    return a.x0 < b.x1 and b.x0 < a.x1 and a.y0 < b.y1 and b.y0 < a.y1


class LabellerTest(unittest.TestCase):

    def setUp(self):
        import matplotlib
        matplotlib.use("Agg")
        from matplotlib.figure import Figure
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        self.figure = Figure(figsize=(4.0, 3.0), dpi=100)
        FigureCanvasAgg(self.figure)
        self.axes = self.figure.add_subplot()
        self.axes.set_xlim(0.0, 10.0)
        self.axes.set_ylim(0.0, 10.0)
        self.renderer = self.figure.canvas.get_renderer()

    def labeller(self, points=()):
        from keptab.plot.labels import Labeller
        return Labeller(self.axes, self.renderer, list(points))

    def box(self, label):
        return label.get_bbox_patch().get_window_extent(self.renderer)

    def test_crowded_labels_stand_apart_inside_the_frame(self):
        labeller = self.labeller()
        markers = [(5.0 + 0.1 * k, 5.0 + 0.05 * k) for k in range(12)]
        for xy in markers:
            labeller.block_marker(xy, 9)
        legend = (0.0, 0.0, 2.0, 10.0)  # a band on the left, blocked
        x0, y0 = self.axes.transData.transform(legend[:2])
        x1, y1 = self.axes.transData.transform(legend[2:])
        labeller.block_box(x0, y0, x1, y1)
        placed = [labeller.place(xy, "2026-01-%02d\nopposition" % (k + 1))
                  for k, xy in enumerate(markers)]
        kept = [label for label in placed if label is not None]
        self.assertGreater(len(kept), 6)
        self.figure.draw_without_rendering()
        frame = self.axes.get_window_extent(self.renderer)
        boxes = [self.box(label) for label in kept]
        for a, b in itertools.combinations(boxes, 2):
            self.assertFalse(overlap(a, b), (a, b))
        marker_half = 0.5 * 9 * 100 / 72.0
        for box in boxes:
            self.assertTrue(frame.x0 <= box.x0 and box.x1 <= frame.x1 and
                            frame.y0 <= box.y0 and box.y1 <= frame.y1, box)
            self.assertGreaterEqual(box.x0, x1)
            for xy in markers:
                px, py = self.axes.transData.transform(xy)
                self.assertFalse(box.x0 < px + marker_half and px - marker_half < box.x1 and
                                 box.y0 < py + marker_half and py - marker_half < box.y1)

    def test_no_room_no_label(self):
        labeller = self.labeller()
        frame = labeller.frame
        labeller.block_box(frame.x0, frame.y0, frame.x1, frame.y1)
        self.assertIsNone(labeller.place((5.0, 5.0), "2026-01-01"))
        # A point outside the axes' limits has no place either.
        self.assertIsNone(self.labeller().place((np.nan, 5.0), "2026-01-01"))

    def test_a_date_that_may_be_left_out_covers_no_curve(self):
        curve = [(x, y) for x in np.linspace(0.0, 10.0, 60) for y in np.linspace(0, 10, 60)]
        labeller = self.labeller(curve)
        self.assertIsNone(labeller.place((5.0, 5.0), "2026-01-01", required=False))
        # One that must be placed goes over the fewest points it can.
        self.assertIsNotNone(labeller.place((5.0, 5.0), "2026-01-01"))
        sparse = self.labeller([(5.5, 5.5), (5.6, 5.6), (4.5, 5.5)])
        label = sparse.place((5.0, 5.0), "2026-01-01", required=False)
        self.figure.draw_without_rendering()
        box = self.box(label)
        for xy in ((5.5, 5.5), (5.6, 5.6), (4.5, 5.5)):
            px, py = self.axes.transData.transform(xy)
            self.assertFalse(box.x0 <= px <= box.x1 and box.y0 <= py <= box.y1)


if __name__ == "__main__":
    unittest.main()

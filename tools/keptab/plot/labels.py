"""Labels that keep clear of one another, of the markers and of what is
blocked (legends, an inset, a corner for notes), inside their panel's
frame, over as few points of the curves as can be."""

import collections

import numpy as np

# Offsets (points) tried for a label, nearest first; beyond the first ring a
# leader line joins label and point.
_OFFSETS = [(dx * r, dy * r) for r in (6, 16, 30, 48, 70)
            for dx, dy in ((1, 1), (-1, 1), (1, -1), (-1, -1), (0, 1.3), (0, -1.3),
                           (1.4, 0), (-1.4, 0))]
_RINGS = np.repeat(np.arange(5), 8)
RING_COST = 3
LABEL_PAD = 1.5  # pixels kept free round a label at 100 dpi

# A label to place: where it points, its text, whether it must be placed,
# the events it dates, the order of placing (lowest first) and font size.
Label = collections.namedtuple("Label", "x y text required events priority size")


class Labeller:
    """Places the labels of one panel where they overlap no other label,
    no marker, no blocked area (legend, inset), stay inside the frame, and
    cover as few points of the curves as can be."""

    def __init__(self, axes, renderer, points):
        self.axes = axes
        self.renderer = renderer
        self.taken = np.zeros((0, 4))
        self.points = axes.transData.transform(points) if len(points) else np.zeros((0, 2))
        self.frame = axes.get_window_extent(renderer)
        self.scale = axes.figure.dpi / 72.0

    def block_box(self, x0, y0, x1, y1):
        self.taken = np.vstack([self.taken, [[x0, y0, x1, y1]]])

    def block_marker(self, xy, size_points):
        px, py = self.axes.transData.transform(xy)
        half = 0.5 * size_points * self.scale + 1.0
        self.block_box(px - half, py - half, px + half, py + half)

    def _size(self, text, fontsize):
        probe = self.axes.text(0, 0, text, fontsize=fontsize)
        box = probe.get_window_extent(self.renderer)
        probe.remove()
        return box.width, box.height

    def place(self, xy, text, required=True, fontsize=7, color="0.2"):
        """Returns the label placed (a matplotlib annotation), or None where
        none fits."""
        px, py = self.axes.transData.transform(xy)
        if not (np.isfinite(px) and np.isfinite(py)):
            return None
        width, height = self._size(text, fontsize)
        offsets = np.array(_OFFSETS) * self.scale
        dx, dy = offsets[:, 0], offsets[:, 1]
        x0 = np.where(dx > 0, px + dx, np.where(dx < 0, px + dx - width, px + dx - width / 2))
        y0 = np.where(dy > 0, py + dy, np.where(dy < 0, py + dy - height, py + dy - height / 2))
        pad = LABEL_PAD * self.scale / (100.0 / 72.0)
        boxes = np.column_stack([x0 - pad, y0 - pad, x0 + width + pad, y0 + height + pad])
        inside = (boxes[:, 0] >= self.frame.x0) & (boxes[:, 2] <= self.frame.x1) & \
            (boxes[:, 1] >= self.frame.y0) & (boxes[:, 3] <= self.frame.y1)
        if len(self.taken):
            t = self.taken
            overlap = ((boxes[:, None, 0] < t[None, :, 2]) & (boxes[:, None, 2] > t[None, :, 0])
                       & (boxes[:, None, 1] < t[None, :, 3]) &
                       (boxes[:, None, 3] > t[None, :, 1])).any(axis=1)
        else:
            overlap = np.zeros(len(boxes), dtype=bool)
        clear = inside & ~overlap
        if not clear.any():
            return None
        p = self.points
        crowding = ((p[None, :, 0] >= boxes[:, None, 0]) & (p[None, :, 0] <= boxes[:, None, 2]) &
                    (p[None, :, 1] >= boxes[:, None, 1]) &
                    (p[None, :, 1] <= boxes[:, None, 3])).sum(axis=1) if len(p) else \
            np.zeros(len(boxes))
        # The clear place with the fewest points under it, a ring further
        # out counting as a few points more: a label near its mark, over a
        # little of a curve, reads better than one at the end of a long line.
        cost = np.where(clear, crowding + RING_COST * _RINGS, np.inf)
        if not required:
            # A date that may be left out goes only where it covers nothing.
            cost = np.where(crowding == 0, cost, np.inf)
        if not np.isfinite(cost).any():
            return None
        choice = int(np.argmin(cost))
        ox, oy = _OFFSETS[choice]
        far = abs(ox) > 10 or abs(oy) > 10
        label = self.axes.annotate(
            text, xy, xytext=(ox, oy), textcoords="offset points",
            ha="left" if ox > 0 else "right" if ox < 0 else "center",
            va="bottom" if oy > 0 else "top" if oy < 0 else "center",
            fontsize=fontsize, color=color,
            bbox=dict(boxstyle="round,pad=0.15", fc="white", ec="none", alpha=0.7),
            arrowprops=dict(arrowstyle="-", color="0.5", lw=0.6) if far else None,
            zorder=6, annotation_clip=False)
        label.set_in_layout(False)
        self.block_box(*boxes[choice])
        return label

"""The picture: its panels drawn from a view of the run (compose), then
its markers, legends and labels placed against the final layout (place).
A Picture holds the figure and what was drawn and placed on it."""

import collections
import dataclasses
import typing

import numpy as np

import keptab.events
from keptab.plot.labels import Labeller
from keptab.plot.marks import date_text, mark_events, panel_events
from keptab.plot.panels import draw_date_panels, draw_sky
from keptab.plot.shading import shade, shading_title

WIDTH_IN, HEIGHT_IN = 14.0, 10.0  # 1400 x 1000 pixels at the default 100 dpi


def _per_axes():
    return dataclasses.field(default_factory=lambda: collections.defaultdict(list))


@dataclasses.dataclass(frozen=True)
class Mark:
    """What a marker drawn of an event's family shows: the family's name
    and the event (None for a marker shown undated)."""
    family: str
    event: typing.Optional[keptab.events.Event]


@dataclasses.dataclass(frozen=True)
class Placed:
    """A label placed (a matplotlib annotation) and the dates of the events
    it dates."""
    label: typing.Any
    dates: tuple


@dataclasses.dataclass
class Picture:
    """The figure and its panels (by name: sky, distances, angles, light,
    magnitude), and what was drawn on them.

    inset, inset_window: the enlarged retrograde loop's axes and its
    (left, right, bottom, top), or None; crowded: the panels with too many
    events to mark any; shaded_days; track_labels: (x, y, text, day) of the
    dates along the track, with the least gap in days between them;
    track_end_days: the days of its first and last points. Per axes:
    labels (keptab.plot.labels.Label) and markers (keptab.plot.marks.Marker)
    to place, the points of its curves, its notes and the labels placed
    (Placed); marks: per marker line drawn of an event's family, its Mark."""
    figure: typing.Any
    panels: dict
    title: str = ""
    inset: typing.Any = None
    inset_window: typing.Optional[tuple] = None
    crowded: set = dataclasses.field(default_factory=set)
    shaded_days: int = 0
    track_labels: tuple = ((), 0.0)
    track_end_days: tuple = ()
    labels: dict = _per_axes()
    points: dict = _per_axes()
    markers: dict = _per_axes()
    notes: dict = _per_axes()
    placed: dict = dataclasses.field(default_factory=dict)
    marks: dict = dataclasses.field(default_factory=dict)


def new_picture(with_magnitude):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as pyplot
    if with_magnitude:
        mosaic = [["sky", "sky", "distances"], ["angles", "light", "magnitude"]]
    else:
        mosaic = [["sky", "distances"], ["angles", "light"]]
    figure, panels = pyplot.subplot_mosaic(mosaic, figsize=(WIDTH_IN, HEIGHT_IN),
                                           layout="constrained")
    return Picture(figure, panels)


def compose(view, span, shortfall=None, title=None, default_title=""):
    """The picture of the run view (a keptab.plot.views.View) over span
    (its first and last day): its panels drawn, its events marked, the
    days of shortfall (keptab.plot.shading.kepler_shortfall) shaded, and
    title over it (default_title when None) with what the shading means. Its
    markers and labels are placed by place()."""
    picture = new_picture(view.magnitude)
    events = panel_events(picture, view)
    track = view.track()
    draw_sky(picture, track, events)
    draw_date_panels(picture, view, span)
    if shortfall is not None:
        shade(picture.panels, shortfall[0])
        picture.shaded_days = view.shaded_days
    track_xy = None if track is None else \
        (lambda times: view.track_at(times, track.placement))
    mark_events(picture, span, events, track_xy, view.value_at, view.magnitude)
    if title is None:
        title = default_title
    # What the shading means, under a title given with -t too.
    if picture.shaded_days:
        title += shading_title(picture.shaded_days, shortfall)
    picture.title = title
    picture.figure.suptitle(title)
    return picture


def place(picture):
    """Draws the markers and legends, fixes the layout and places the
    labels against it."""
    figure = picture.figure
    markers = draw_markers(picture)
    place_legends(picture)
    # Fix the layout, then place the labels against the final positions.
    figure.draw_without_rendering()
    figure.set_layout_engine("none")
    place_labels(picture, figure.canvas.get_renderer(), markers)


def marker_style(name):
    kind = keptab.events.FAMILIES[name]
    marker, colour, size = kind.marker, kind.colour, kind.size
    thin = marker in ("|", "x")
    return dict(marker=marker, color=colour, markersize=size, linestyle="None",
                markeredgecolor=colour if thin else "white",
                markeredgewidth=1.5 if thin else 0.6)


def draw_markers(picture):
    """Draws the markers of the events' families; returns (axes, line,
    event) of each."""
    drawn = []
    for axes, markers in picture.markers.items():
        for xy, name, event in markers:
            if name in keptab.events.FAMILIES:
                line, = axes.plot(xy[0], xy[1], zorder=5, **marker_style(name))
                picture.marks[line] = Mark(name, event)
                drawn.append((axes, line, event))
    return drawn


def place_legends(picture):
    """Legends sit under their panels, clear of every marker and label:
    the curves, then one entry for each family of markers kept."""
    from matplotlib.lines import Line2D
    for name, axes in picture.panels.items():
        old = axes.get_legend()
        if old is not None:
            old.remove()
        handles, labels = axes.get_legend_handles_labels()
        families = []
        for line in axes.get_lines():
            mark = picture.marks.get(line)
            if mark is not None and mark.family not in families:
                families.append(mark.family)
        for family_name in families:
            handles.append(Line2D([], [], **marker_style(family_name)))
            labels.append(keptab.events.FAMILIES[family_name].legend)
        if len(handles) > 1 or (handles and name == "sky"):
            axes.legend(handles, labels, loc="upper center", fontsize=8,
                        ncol=3 if len(picture.panels) < 5 or name == "sky" else 2,
                        frameon=False, bbox_to_anchor=(0.5, -0.09 if name == "sky" else -0.12))


def place_labels(picture, renderer, markers):
    """Places every label, panel by panel, the event labels first; an
    event whose label finds no room keeps no marker."""
    dropped = collections.Counter()
    placed_events = set()
    for axes in set(picture.labels) | set(picture.markers):
        labeller = Labeller(axes, renderer, picture.points.get(axes, []))
        placed = []
        if axes is picture.panels.get("sky") and picture.inset is not None:
            box = picture.inset.get_tightbbox(renderer)  # with its ticks and title
            labeller.block_box(box.x0, box.y0, box.x1, box.y1)
        for xy, name, _ in picture.markers[axes]:
            labeller.block_marker(xy, keptab.events.FAMILIES[name].size
                                  if name in keptab.events.FAMILIES else 9)
        # The corner where a note on what was left out goes.
        frame = labeller.frame
        labeller.block_box(frame.x0, frame.y0, frame.x0 + min(320.0, 0.7 * frame.width),
                           frame.y0 + 13.0 * labeller.scale * 72.0 / 100.0)
        entries = sorted(picture.labels.get(axes, []), key=lambda label: label.priority)
        for label in entries:
            text = labeller.place((label.x, label.y), label.text, fontsize=label.size)
            if text is not None:
                placed_events.update((axes, id(e)) for e in label.events)
                placed.append(Placed(text, tuple(date_text(e.jd_tt) for e in label.events)))
        if axes is picture.panels.get("sky"):
            track_labels, gap = picture.track_labels
            dated = np.array([e.jd_tt for label in entries for e in label.events]
                             + list(picture.track_end_days))
            for x, y, text, jd in track_labels:
                # A date beside an event's date a day or two away reads as
                # one crowded pair: leave it to the event.
                if len(dated) and np.min(np.abs(dated - jd)) < gap / 2:
                    continue
                label = labeller.place((x, y), text, required=False, color="0.35")
                if label is not None:
                    placed.append(Placed(label, ()))
                    axes.plot(x, y, "o", color="0.35", markersize=2.5, zorder=5)
        picture.placed[axes] = placed
    for axes, line, event in markers:
        if event is not None and (axes, id(event)) not in placed_events:
            line.remove()
            del picture.marks[line]
            dropped[axes] += 1
    for axes, count in dropped.items():
        # The inset's note goes under its panel, not over the inset's ticks.
        axes = picture.panels["sky"] if axes is picture.inset else axes
        picture.notes[axes].append("%d event%s not marked: no room for %s date"
                                   % (count, "" if count == 1 else "s",
                                      "its" if count == 1 else "their"))
    for axes, notes in picture.notes.items():
        axes.text(0.01, 0.01, "; ".join(notes), transform=axes.transAxes, fontsize=7,
                  color="0.35", ha="left", va="bottom", zorder=7,
                  bbox=dict(boxstyle="round,pad=0.2", fc="white", ec="none", alpha=0.8))
    if dropped:
        place_legends(picture)  # the markers kept; the layout stays fixed

"""Where everything of a placed picture ended up, for checking its layout:
the boxes of its labels, markers, legends and frames in pixels of the
figure at its own resolution, with what each marker and label dates, the
curves' extremes and the notes."""

import numpy as np

import keptab.dates
from keptab.plot.marks import date_text


def describe(picture):
    """The layout of a picture (after keptab.plot.figure.place) as a dict
    of plain values: title, shaded_days and per panel (and "inset") its
    frame, legend, labels, markers, curves and notes. Measured on the
    screen renderer, so call it before writing a vector format, whose own
    drawing leaves its marks in the artists' cached extents."""
    figure = picture.figure
    figure.draw_without_rendering()
    renderer = figure.canvas.get_renderer()

    def box(artist):
        b = artist.get_window_extent(renderer)
        return [float(b.x0), float(b.y0), float(b.x1), float(b.y1)]

    panels = dict(picture.panels)
    if picture.inset is not None:
        panels["inset"] = picture.inset
    layout = {"title": picture.title, "shaded_days": picture.shaded_days, "panels": {}}
    for name, axes in panels.items():
        legend = axes.get_legend()
        entry = {"frame": box(axes.patch), "legend": box(legend) if legend else None,
                 "labels": [], "markers": [], "curves": [],
                 "notes": list(picture.notes.get(axes, []))}
        for placed in picture.placed.get(axes, []):
            label = placed.label
            patch = label.get_bbox_patch()
            entry["labels"].append({"text": label.get_text(),
                                    "box": box(patch) if patch else box(label),
                                    "dates": list(placed.dates)})
        for line in axes.get_lines():
            if line.get_linestyle() == "None" and len(line.get_xdata()) == 1:
                x, y = axes.transData.transform((line.get_xdata()[0], line.get_ydata()[0]))
                mark = picture.marks.get(line)
                event = mark.event if mark is not None else None
                entry["markers"].append({
                    "family": mark.family if mark is not None else None,
                    "date": date_text(event.jd_tt) if event is not None else None,
                    "time": keptab.dates.iso_date(event.jd_tt) if event is not None else None,
                    "event": event.label if event is not None else None,
                    "x": float(line.get_xdata()[0]),
                    "xy": [float(x), float(y)],
                    "size": line.get_markersize() * figure.dpi / 72.0})
        for line in axes.get_lines():
            if line.get_linestyle() != "None" and not line.get_label().startswith("_"):
                y = np.asarray(line.get_ydata(), dtype=float)
                entry["curves"].append({"label": line.get_label(), "points": len(y),
                                        "least": float(np.nanmin(y)) if len(y) else None,
                                        "greatest": float(np.nanmax(y)) if len(y) else None})
        layout["panels"][name] = entry
    return layout

"""The panels: the track on the sky (one drawing for a run held whole and
a long one, from the Track its view gives), with its enlarged retrograde
loop, and the curves drawn against the date."""

import numpy as np

import keptab.events
from keptab.plot.decimate import extreme_rows
from keptab.plot.labels import Label
from keptab.plot.marks import Marker, date_text
from keptab.plot.ticks import set_date_axis, set_hour_axis
from keptab.plot.track import (DENSE_TRACK, DIRECT_COLOUR, RETROGRADE_COLOUR, dense_cells,
                               draw_cells, draw_track, picture_cells, track_at)

START_COLOUR, END_COLOUR = "tab:green", "tab:red"

# Rectangles of the sky-track panel, in axes fractions, where an enlarged
# inset may go: a larger one in each corner, then a smaller (clear of the
# edges, to leave room for its own tick labels and title).
INSET_PLACES = tuple((x, y, w, h) for w, h in ((0.5, 0.46), (0.42, 0.42), (0.36, 0.38))
                     for y in (0.92 - h, 0.08) for x in (0.08, 0.97 - w))


def draw_sky(picture, track, events):
    """The sky-track panel of track (a keptab.plot.track.Track, None when
    no row has a position), its ends marked and dated, its dated rows
    and, for a run held whole, the inset of its retrograde loop."""
    axes = picture.panels["sky"]
    axes.set_xlabel("right ascension (hours, increasing to the left)")
    axes.set_ylabel("declination (degrees)")
    axes.set_title("Track on the sky")
    axes.grid(True, alpha=0.3)
    if track is None:
        axes.text(0.5, 0.5, "no position in the table", transform=axes.transAxes,
                  ha="center", va="center", color="0.4")
        return
    placement = track.placement
    low, high = placement.low, placement.high
    if placement.circles:
        # A little beyond the full circle, so marks at the cut stay whole.
        left, right = high + 0.15, low - 0.15
    else:
        margin = max(0.05 * (high - low), 0.05)
        left, right = high + margin, low - margin
    dec_low, dec_high = track.dec_range
    margin = max(0.12 * (dec_high - dec_low), 0.05)
    bottom, top = dec_low - margin, dec_high + margin
    extent = (right, left, bottom, top)
    rows = track.rows
    if rows is None:
        points = draw_cells(axes, {flag: picture_cells(track.cells[flag], placement.place, extent)
                                   for flag in (False, True)}, extent)
    else:
        ra = placement.place(rows.ra)
        if len(ra) > DENSE_TRACK:
            points = draw_cells(axes, dense_cells(ra, rows.dec, rows.flags, extent), extent)
        else:
            turns = rows.turns
            kept = np.union1d(extreme_rows([ra, rows.dec]), np.concatenate([turns - 1, turns]))
            kept = kept[(kept >= 0) & (kept < len(ra))]
            draw_track(axes, ra[kept], rows.dec[kept], rows.flags[kept])
            known = kept[rows.present[kept]]
            points = list(zip(ra[known], rows.dec[known]))
    set_hour_axis(axes, left, right)
    axes.set_ylim(bottom, top)
    picture.points[axes] = points
    # The track is drawn as collections or cells: its two colours get
    # legend lines.
    axes.plot([], [], color=DIRECT_COLOUR, linewidth=1.5, label="direct")
    if track.retrograde:
        axes.plot([], [], color=RETROGRADE_COLOUR, linewidth=2.2,
                  label="retrograde (longitude decreasing)")

    (x0, y0, d0), (x1, y1, d1) = track.first, track.last
    x0, x1 = placement.place(x0), placement.place(x1)
    axes.plot(x0, y0, "o", color=START_COLOUR, markersize=9, zorder=5, label="first day")
    axes.plot(x1, y1, "s", color=END_COLOUR, markersize=8, zorder=5, label="last day")
    picture.markers[axes] += [Marker((x0, y0), "first", None), Marker((x1, y1), "last", None)]
    picture.labels[axes] += [Label(x0, y0, date_text(d0), True, (), 0, 7),
                             Label(x1, y1, date_text(d1), True, (), 0, 7)]
    picture.track_end_days = (d0, d1)
    if rows is not None:
        window = inset_window(axes, rows.turns, rows.flags, ra, rows.dec)
        if window is not None:
            draw_inset(picture, window, ra, rows.dec, rows.flags, events, rows.days)
    picture.track_labels = ([(placement.place(ra), dec, date_text(day), day)
                             for ra, dec, day in track.dated], track.gap)


def inset_window(axes, turns, flags, ra, dec):
    """(low, high) rows around the longest retrograde loop, padded by its
    length on each side, when it is small in the panel; None otherwise."""
    loops = [(i, turns[k + 1] if k + 1 < len(turns) else len(flags) - 1)
             for k, i in enumerate(turns) if flags[i]]
    if not loops or len(ra) > DENSE_TRACK:
        return None
    first, last = max(loops, key=lambda loop: loop[1] - loop[0])
    if last - first < 2:
        return None
    pad = max(3, last - first)
    low, high = max(0, first - pad), min(len(ra) - 1, last + pad)
    xs, ys = ra[low:high + 1], dec[low:high + 1]
    known = np.isfinite(xs) & np.isfinite(ys)
    xs, ys = xs[known], ys[known]
    if np.ptp(xs) > 12.0:
        return None  # the loop straddles the wrap
    x_limits, y_limits = axes.get_xlim(), axes.get_ylim()
    if np.ptp(xs) > 0.2 * abs(x_limits[0] - x_limits[1]) or \
            np.ptp(ys) > 0.2 * abs(y_limits[1] - y_limits[0]):
        return None
    return low, high


def draw_inset(picture, window, ra, dec, flags, events, days):
    """The rows of window (low, high) enlarged in a corner of the sky panel
    that hides none of the track outside them and none of its marks."""
    axes = picture.panels["sky"]
    low, high = window
    known = np.isfinite(ra) & np.isfinite(dec)
    # The whole track stays in view, the loop too (its box marks where the
    # inset enlarges).
    track_points = axes.transLimits.transform(np.column_stack([ra[known], dec[known]]))
    # The events marked on the track must not fall under the inset.
    times = np.array([e.jd_tt for e in events
                      if (keptab.events.family(e).panel == "sky" or
                          keptab.events.family(e).on_track)
                      and not low <= np.searchsorted(days, e.jd_tt) <= high])
    ex, ey = track_at(days, ra, dec, times)
    good = np.isfinite(ex) & np.isfinite(ey)
    event_points = axes.transLimits.transform(np.column_stack([ex[good], ey[good]])) \
        if good.any() else np.zeros((0, 2))
    ends = np.flatnonzero(known)[[0, -1]]
    event_points = np.vstack([event_points, axes.transLimits.transform(
        np.column_stack([ra[ends], dec[ends]]))])

    def covered(place):
        """How many marks and points of the track outside the loop the
        rectangle hides, padded for the inset's tick labels and title."""
        x0, y0, w, h = place
        count = 0
        # Marks keep room for their labels too; the track only for the
        # inset's own tick labels (left and below) and title (above).
        for points, pad in ((event_points, 0.04), (track_points, 0.0)):
            fx, fy = points[:, 0], points[:, 1]
            count += int(((fx >= x0 - 0.05 - pad) & (fx <= x0 + w + pad) &
                          (fy >= y0 - 0.06 - pad) & (fy <= y0 + h + 0.05 + pad)).sum())
        return count

    place = next((place for place in INSET_PLACES if covered(place) == 0), None)
    if place is None:
        return  # no corner leaves the track and its marks in view
    inset = axes.inset_axes(place)
    xs, ys = ra[low:high + 1], dec[low:high + 1]
    draw_track(inset, xs, ys, flags[low:high + 1])
    good = np.isfinite(xs) & np.isfinite(ys)
    x_span, y_span = np.ptp(xs[good]), np.ptp(ys[good])
    # Room round the loop for the dates of the marks at its ends.
    x_margin, y_margin = max(0.3 * x_span, 0.01), max(0.4 * y_span, 0.05)
    left, right = float(xs[good].max()) + x_margin, float(xs[good].min()) - x_margin
    bottom, top = float(ys[good].min()) - y_margin, float(ys[good].max()) + y_margin
    set_hour_axis(inset, left, right, most_ticks=5)
    inset.set_ylim(bottom, top)
    inset.tick_params(labelsize=7)
    inset.set_title("retrograde loop, enlarged", fontsize=8)
    inset.grid(True, alpha=0.3)
    axes.indicate_inset_zoom(inset, edgecolor="0.35")
    picture.inset = inset
    picture.inset_window = (right, left, bottom, top)
    picture.points[inset] = list(zip(xs[good], ys[good]))


def draw_against_day(picture, name, span, curves, ylabel, title):
    """Draws the curves of a panel, ((days, values) of the points kept of
    each, or None; its legend) against the day over span (the first and
    last day drawn)."""
    axes = picture.panels[name]
    drawn = False
    for points, label in curves:
        if points is None:
            continue
        x, y = points
        axes.plot(x, y, label=label, linewidth=1.5)
        known = np.isfinite(y)
        picture.points[axes] += list(zip(x[known], y[known]))
        drawn = drawn or bool(known.any())
    if not drawn:
        axes.text(0.5, 0.5, "no value in the table", transform=axes.transAxes,
                  ha="center", va="center", color="0.4")
    low, high = span
    margin = 0.02 * (high - low) if high > low else 0.5
    axes.set_xlim(low - margin, high + margin)
    # A panel a third of the picture wide has room for half the dates.
    set_date_axis(axes, low - margin, high + margin, 7 if len(picture.panels) < 5 else 4)
    axes.set_ylabel(ylabel)
    axes.set_title(title)
    axes.grid(True, alpha=0.3)
    return axes


def draw_date_panels(picture, view, span):
    """The panels drawn against the date, from the curves of view."""
    draw_against_day(picture, "distances", span,
                     ((view.curve("sun_dist"), "from the Sun"),
                      (view.curve("obs_dist"), "from the observer")),
                     "distance (AU)", "Distances")
    angles = draw_against_day(picture, "angles", span,
                              ((view.curve("elong_deg"), "elongation from the Sun"),
                               (view.curve("phase_deg"), "phase angle")),
                              "angle (degrees)", "Elongation and phase angle")
    # Room above 180° and below 0° for the markers of oppositions and
    # conjunctions, which sit on the frame's edges otherwise.
    angles.set_ylim(-9, 189)
    angles.set_yticks(range(0, 181, 30))
    light = draw_against_day(picture, "light", span,
                             ((view.curve("illum_frac"), "illuminated fraction"),),
                             "illuminated fraction", "Illuminated fraction of the disc")
    light.set_ylim(-0.05, 1.05)
    if view.magnitude:
        panel = draw_against_day(picture, "magnitude", span,
                                 ((view.curve("magnitude"), "apparent magnitude"),),
                                 "magnitude", "Apparent magnitude (brighter up)")
        panel.invert_yaxis()

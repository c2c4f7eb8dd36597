"""The events the panels mark: about how many each panel would mark (from
the turns of its curves, so that a panel with too many to read marks none
and a long run need not have its events timed at all), which events go
on which panel and curve, and the text of their labels. The families of
events (marker, panel, column, priority) are keptab.events.FAMILIES."""

import collections

import numpy as np

import keptab.dates
import keptab.events
from keptab.plot.labels import Label
from keptab.plot.run import COLUMNS

# Events of one panel beyond which none is marked: their dates could not be
# read at that scale.
MOST_MARKED = 40
# Entries into constellations beyond which the track dates none of them:
# their labels would crowd out the rest.
MOST_CONSTELLATIONS = 12

# The value of an event's curve in its label.
VALUE_TEXT = {"elong_deg": "%.1f°".__mod__, "sun_dist": "%.3f AU".__mod__,
              "obs_dist": "%.3f AU".__mod__, "magnitude": "%.2f".__mod__,
              "illum_frac": "%.2f".__mod__}

# A marker to draw on a panel: where, its family's name (or "first" and
# "last" for the ends of the track) and the event it marks (None for one
# shown undated).
Marker = collections.namedtuple("Marker", "xy family event")


def date_text(jd):
    return keptab.dates.iso_day(jd)


def expected_counts(turns):
    """About how many events each panel would mark, from the turns of its
    series (keptab.plot.stream.SeriesTurns' counts, with "magnitude" when
    the magnitude is drawn)."""
    counts = {"angles": turns["elong_deg"],
              "distances": turns["obs_dist"] + turns["sun_dist"],
              "sky": turns["ecl_lon_deg"] + turns["ra_hours"],
              "light": turns["phase_deg"]}
    if "magnitude" in turns:
        counts["magnitude"] = turns["magnitude"]
    return counts


def panel_events(picture, view):
    """The run's events, as keptab-events lists them, leaving out those no
    panel can date at its scale: those panels are picture.crowded and say
    so, as the track does of too many entries into constellations."""
    expected = expected_counts(view.turns())
    crowded = {panel for panel, count in expected.items() if count > MOST_MARKED}
    for panel in crowded:
        if panel in picture.panels:
            picture.notes[picture.panels[panel]].append(
                "about %d events, too many to date at this scale: narrow the days with "
                "--from and --to" % expected[panel])
    picture.crowded = crowded
    sky = "sky" not in crowded
    events, entries = view.events(
        constellations=sky,
        wanted=any(count for panel, count in expected.items() if panel not in crowded))
    if sky:
        expected["sky"] += min(entries, MOST_CONSTELLATIONS)
        if entries > MOST_CONSTELLATIONS:
            picture.notes[picture.panels["sky"]].append(
                "%d entries into constellations, too many to date on the track "
                "(keptab-events lists them)" % entries)
    if not any(count for panel, count in expected.items() if panel not in crowded):
        return []  # no panel would mark one
    return events


def mark_events(picture, span, events, track_xy, value_at, has_magnitude):
    """Puts each event's marker and dated label where its family goes: on
    the curve of its panel, at its time. Panels with more events than can
    be read at their scale get none and a note saying so. span: the first
    and last day drawn; track_xy(times): the track's places at times, None
    where no track is drawn; value_at(time, column): a column's value
    between rows."""
    values = set(COLUMNS) | ({"magnitude"} if has_magnitude else set())
    per_panel = collections.defaultdict(list)
    for event in events:
        kind = keptab.events.family(event)
        name = kind.name
        if not np.isfinite(event.jd_tt) or not span[0] <= event.jd_tt <= span[1]:
            continue
        panel, column = kind.panel, kind.column
        if panel in picture.panels and (column is None or column in values):
            per_panel[panel].append((event, name, column))
        if kind.on_track and event.detail != "elongation":
            per_panel["sky"].append((event, name, None))
    for panel, entries in per_panel.items():
        axes = picture.panels[panel]
        if panel in picture.crowded:
            continue
        if len(entries) > MOST_MARKED:
            picture.notes[axes].append("%d events, too many to date at this scale: narrow the "
                                       "days with --from and --to" % len(entries))
            continue
        if panel == "sky":
            times = np.array([event.jd_tt for event, _, _ in entries])
            if track_xy is None:
                continue
            xs, ys = track_xy(times)
        else:
            xs = np.array([event.jd_tt for event, _, _ in entries])
            ys = np.array([event_value(event, column, value_at)
                           for event, _, column in entries])
        found = [(event, name, column, x, y)
                 for (event, name, column), x, y in zip(entries, xs, ys)
                 if np.isfinite(x) and np.isfinite(y)]
        for group in pairs(found):
            event, name, column, x, y = group[0]
            dates = group_dates([e.jd_tt for e, _, _, _, _ in group])
            if panel == "sky":
                both = len({n for _, n, _, _, _ in group}) > 1
                text = "%s %s" % ("stationary" if both else short_label(event, name), dates)
            else:
                text = "%s\n%s %s" % (dates, short_label(event, name), VALUE_TEXT[column](y))
            where = axes
            if panel == "sky" and picture.inset is not None and \
                    picture.inset_window[0] <= x <= picture.inset_window[1] and \
                    picture.inset_window[2] <= y <= picture.inset_window[3]:
                where = picture.inset
                # Also shown, undated, on the track: the inset dates it.
                picture.markers[axes] += [Marker((gx, gy), n, None) for _, n, _, gx, gy in group]
            picture.markers[where] += [Marker((gx, gy), n, e) for e, n, _, gx, gy in group]
            entering = name == "constellation"
            small = entering or where is picture.inset
            picture.labels[where].append(Label(x, y, text, True, tuple(e for e, *_ in group),
                                               keptab.events.FAMILIES[name].priority,
                                               6 if small else 7))


def pairs(found):
    """Groups of the same family's events within two days of one another
    (an opposition in longitude and the one in elongation, say): one label
    dates them all. found: (event, family name, ...) in any order."""
    def kind(name):
        return "stationary" if name.startswith("stationary") else name

    groups = []
    for entry in sorted(found, key=lambda entry: entry[0].jd_tt):
        last = groups[-1][-1] if groups else None
        if last is not None and kind(last[1]) == kind(entry[1]) and \
                entry[1] != "constellation" and entry[0].jd_tt - last[0].jd_tt < 2.0:
            groups[-1].append(entry)
        else:
            groups.append([entry])
    return groups


def group_dates(times):
    """"2029-06-13" or "2029-06-13, 06-14": the dates of a group, the
    later ones without what they share with the first."""
    texts = sorted({date_text(t) for t in times})
    first = texts[0]
    rest = [text[5:] if text[:5] == first[:5] else text for text in texts[1:]]
    return ", ".join([first] + rest)


def event_value(event, column, value_at):
    own = {"elong_deg": event.elong_deg, "sun_dist": event.sun_dist_au,
           "obs_dist": event.obs_dist_au, "magnitude": event.magnitude}.get(column)
    if own is not None and np.isfinite(own):
        return float(own)
    return float(value_at(event.jd_tt, column))


def short_label(event, name):
    """The few words that name an event beside its date: the listing
    (keptab-events) has the rest."""
    side = {"east": " E", "west": " W"}.get(event.side, "")
    label = (event.label or "").lower()
    if name == "conjunction":
        return next((word + " conjunction" for word in ("inferior", "superior")
                     if word in label), "conjunction")
    return {"stationary": "stationary", "stationary in ra": "stationary in RA",
            "greatest elongation": "greatest elongation" + side,
            "quadrature": "quadrature" + side, "closest": "closest",
            "constellation": str(event.detail or event.label)}.get(name, event.kind).strip()

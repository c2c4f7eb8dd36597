"""The days keptab's fixed-step Kepler solution cannot follow, as keptab's
reader reports them for the element file: which they are, how many of the
days drawn fall in them, their shading on the panels drawn against the
date and the line of the title that says what the shading means."""

import numpy as np

SHADE_COLOUR = "tab:red"
DATE_PANELS = ("distances", "angles", "light", "magnitude")


def kepler_shortfall(bodies):
    """Where keptab's fixed-step Kepler solution is off by more than 1
    arcsecond: (spans, days, largest_arcsec, seen_from) with the spans of
    days (first and last included) as keptab's reader reports them, seen
    from the observer, or from the Sun where the reader gives only that
    scan; None without the elements or where no day passes."""
    if bodies is None:
        return None
    for key, seen_from, unit in (("seen_from_observer", "the observer", 1.0),
                                 ("observed", "the Sun", 60.0)):
        scan = bodies.kepler.get(key) or {}
        if not scan.get("scanned") or not int(scan.get("days_above", 0)):
            continue
        if "spans" in scan:
            spans = [(float(a), float(b)) for a, b in scan["spans"]]
        else:
            spans = [(float(scan["first_day_above"]), float(scan["last_day_above"]))]
        largest = next((float(v) for k, v in scan.items() if k.startswith("largest_")), None)
        return spans, int(scan["days_above"]), None if largest is None else largest * unit, \
            seen_from
    return None


def days_inside(days, spans):
    """How many of days fall in spans of days, first and last included."""
    inside = np.zeros(len(days), dtype=bool)
    for first, last in spans:
        inside |= (days >= first) & (days <= last)
    return int(inside.sum())


def shade(panels, spans):
    """Shades the spans of days on every panel drawn against the day."""
    for name in DATE_PANELS:
        axes = panels.get(name)
        if axes is None:
            continue
        for first, last in spans:
            # No legend entry: the title says what the shading means.
            axes.axvspan(first - 0.5, last + 0.5, color=SHADE_COLOUR, alpha=0.12,
                         linewidth=0, zorder=0, label=None)


def arc_text(arcsec):
    """12.3″, 4.5′ or 6.7° as fits the angle."""
    if arcsec < 60.0:
        return "%.3g″" % arcsec
    if arcsec < 3600.0:
        return "%.3g′" % (arcsec / 60.0)
    return "%.3g°" % (arcsec / 3600.0)


def shading_title(shaded, shortfall):
    """The lines the title adds for shaded days."""
    _, _, worst, seen_from = shortfall
    return "\nshaded: %d day%s where keptab's fixed-step Kepler solution is off by " \
           "more than 1″ as seen from %s%s:\na converged solver is needed there" % (
               shaded, "" if shaded == 1 else "s", seen_from,
               " (up to %s)" % arc_text(worst) if worst is not None else "")

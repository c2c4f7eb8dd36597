"""keptab-plot: draws a NOVU.DAT table written by keptab as one picture.

Four panels, five when a magnitude is known: the track on the sky (right
ascension against declination, right ascension growing to the left as on
a sky chart, retrograde stretches in another colour, the first and last
day marked and dates ticked along the way); the distances from the Sun and
from the observer; the elongation and the phase angle; the illuminated
fraction; the apparent magnitude; the last ones against the calendar date.
The events of the run (keptab.events: oppositions, conjunctions, greatest
elongations, stationary points, closest approach, perihelion, ...) are
marked at their interpolated times and dated.

Everything is computed on numpy columns, and each curve is drawn from at
most a few thousand points: per bucket of days the rows holding its least
and greatest values, so no extreme the panel shows is lost. A run of up to
HELD_ROWS rows is held whole; a longer one is read block by block (the
curves' buckets, the turns of its series and the cells of its track kept
as it goes) and, for its magnitudes, the dates on its track and its
events, read again in pieces as keptab-events finds them: memory is set
by the block size, not by the table.
"""

import argparse
import collections
import json
import math
import os
import stat
import sys


PROG = "keptab-plot"
import numpy as np

import keptab.bodies
import keptab.cli
import keptab.dates
import keptab.events
import keptab.files
import keptab.sky
import keptab.table

WIDTH_IN, HEIGHT_IN = 14.0, 10.0  # 1400 x 1000 pixels at the default 100 dpi
LOWEST_DPI, HIGHEST_DPI = 20.0, 400.0  # 280 x 200 to 5600 x 4000 pixels
LONGEST_TITLE = 300  # characters; more do not fit over the panels
MOST_TRACK_LABELS = 500
# Rows beyond which the sky track is drawn as the cells its rows fall in.
DENSE_TRACK = 20000
# Points kept of a curve: two a bucket (its least and greatest values).
CURVE_POINTS = 2000
# Events of one panel beyond which none is marked: their dates could not be
# read at that scale.
MOST_MARKED = 40
# Entries into constellations beyond which the track dates none of them:
# their labels would crowd out the rest.
MOST_CONSTELLATIONS = 12
FORMATS = {".png": "png", ".svg": "svg", ".pdf": "pdf"}
START_COLOUR, END_COLOUR, RETROGRADE_COLOUR = "tab:green", "tab:red", "tab:orange"
SHADE_COLOUR = "tab:red"
SHORTFALL_LIMIT_ARCSEC = 1.0

# The value of an event's curve in its label.
VALUE_TEXT = {"elong_deg": "%.1f°".__mod__, "sun_dist": "%.3f AU".__mod__,
              "obs_dist": "%.3f AU".__mod__, "magnitude": "%.2f".__mod__,
              "illum_frac": "%.2f".__mod__}

class Refusal(Exception):
    """Ends the tool with one line on standard error and the status."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


def fail(message, status=1):
    raise Refusal(message, status)


# --- options -------------------------------------------------------------------

class Parser(argparse.ArgumentParser):
    """Says what is wrong with the command line in one line."""

    def error(self, message):
        keptab.cli.error(PROG, "%s (%s --help lists the options)" % (message, PROG))
        sys.exit(2)


def parse_arguments(argv):
    parser = Parser(
        prog=PROG,
        description="Draw the table that keptab appended to NOVU.DAT as one picture "
                    "(PNG, SVG or PDF, from the output's suffix) with four panels: the "
                    "sky track (right ascension increasing to the left, retrograde "
                    "motion in orange, first and last day marked), the distances from "
                    "the Sun and from the observer, the elongation and phase angle, and "
                    "the illuminated fraction, each against the calendar date; a fifth, "
                    "the apparent magnitude, when the magnitude is known. The events of "
                    "the run (oppositions, conjunctions, greatest elongations, "
                    "quadratures, stationary points, closest approach, perihelion, "
                    "aphelion, greatest brightness) are marked at their times and dated.",
        epilog="DAY is a day (2460950.5), a date (2025-10-02, 2025-10-02T06:00; "
               "Gregorian from 1582-10-15, Julian before) or an MJD (MJD60950). "
               "keptab appends, so a table can hold several runs; the last is drawn "
               "unless --run picks another, and one line on standard error says how "
               "many there are. Fields holding asterisks (a value too wide for its "
               "column) or not-a-number text are left out; a warning on standard "
               "error says how many. Exit status 0 on success, 1 when the table "
               "cannot be read, is malformed or has no row to draw, or the picture "
               "cannot be written, 2 for a wrong option.")
    parser.add_argument("table", nargs="?", default="NOVU.DAT", metavar="TABLE",
                        help="the table to read (default: NOVU.DAT)")
    parser.add_argument("-o", "--output", metavar="FILE",
                        help="the picture to write, PNG, SVG or PDF after its suffix "
                             "(.png, .svg, .pdf; PNG without one; default: TABLE with "
                             "the suffix .png, NOVU.png for NOVU.DAT)")
    parser.add_argument("-t", "--title", type=title_text,
                        help="the title over the panels (default: the bodies, the "
                             "table's name and the dates drawn)")
    parser.add_argument("--elements", metavar="FILE",
                        help="the element file the table was written from, whose "
                             "annotations name the bodies (default: datos.dat beside "
                             "the table)")
    parser.add_argument("--magnitude", metavar="PARAMS",
                        help="the observed body's magnitude parameters, H=..,G=.. "
                             "(minor planet) or H=..,K=.. (comet), where the element "
                             "file gives none")
    parser.add_argument("--from", dest="first_day", type=keptab.cli.day, metavar="DAY",
                        help="leave out the rows before DAY")
    parser.add_argument("--to", dest="last_day", type=keptab.cli.day, metavar="DAY",
                        help="leave out the rows after DAY")
    parser.add_argument("--run", type=keptab.cli.run_number, metavar="N",
                        help="draw run N of the table, counted from 1 (default: the "
                             "last run)")
    parser.add_argument("--label-every", type=positive, metavar="DAYS",
                        help="date the sky track every DAYS days (default: at "
                             "calendar dates, about eight)")
    parser.add_argument("--dpi", type=resolution, default=100.0,
                        help="resolution, %g to %g; the picture is 14 x 10 inches, "
                             "1400 x 1000 pixels at the default 100"
                             % (LOWEST_DPI, HIGHEST_DPI))
    return parser.parse_args(keptab.cli.attached_values(argv, ("--from", "--to")))


def positive(text):
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not value > 0 or math.isinf(value):
        raise argparse.ArgumentTypeError("not a positive number: %r" % text)
    return value


def resolution(text):
    value = positive(text)
    if not LOWEST_DPI <= value <= HIGHEST_DPI:
        raise argparse.ArgumentTypeError("a resolution of %g to %g dots per inch, not %r"
                                         % (LOWEST_DPI, HIGHEST_DPI, text))
    return value


def title_text(text):
    if len(text) > LONGEST_TITLE:
        raise argparse.ArgumentTypeError("a title of %d characters; at most %d fit over "
                                         "the panels" % (len(text), LONGEST_TITLE))
    return text


def date_text(jd):
    return keptab.dates.iso_day(jd)


# --- the run's columns ----------------------------------------------------------

COLUMNS = keptab.table.NAMES


def drawable(columns):
    """The rows that have a day: the only ones that can be placed in time."""
    keep = np.isfinite(columns["day"])
    if keep.all():
        return columns
    return {name: values[keep] for name, values in columns.items()}


# --- decimation -----------------------------------------------------------------

def extreme_rows(series, most=CURVE_POINTS):
    """Indexes of the rows to draw of one or more series of equal length:
    per bucket of rows those of each series' least and greatest value, the
    first and last row, and the rows on either side of a missing value (so
    the curve still breaks there). All rows when they are few."""
    count = len(series[0])
    if count <= most:
        return np.arange(count)
    buckets = max(1, most // (2 * len(series)))
    size = -(-count // buckets)
    padded = buckets * size
    kept = [np.array([0, count - 1])]
    for values in series:
        missing = np.isnan(values)
        low = np.full(padded, np.inf)
        high = np.full(padded, -np.inf)
        low[:count] = np.where(missing, np.inf, values)
        high[:count] = np.where(missing, -np.inf, values)
        start = np.arange(buckets) * size
        least = low.reshape(buckets, size).argmin(axis=1) + start
        greatest = high.reshape(buckets, size).argmax(axis=1) + start
        least = least[least < count]
        greatest = greatest[greatest < count]
        kept += [least[~missing[least]], greatest[~missing[greatest]]]
        edges = np.flatnonzero(missing[1:] != missing[:-1])
        kept += [edges, edges + 1]
    return np.unique(np.concatenate(kept))


# --- events -----------------------------------------------------------------------

def turns(values):
    """How many times a daily series turns (its extremes): a count found
    in one pass, where the events module times each."""
    step = np.sign(np.diff(values))
    step = step[np.isfinite(step) & (step != 0)]
    return int(np.count_nonzero(step[1:] != step[:-1]))


def crossings(values):
    """How many times a daily series changes sign."""
    sign = np.sign(values)
    sign = sign[np.isfinite(sign) & (sign != 0)]
    return int(np.count_nonzero(sign[1:] != sign[:-1]))


def expected_counts(columns, magnitude):
    """About how many events each panel would mark, from the turns of its
    curves: a panel over MOST_MARKED marks none, so a long run need not
    have its events timed at all."""
    lon_step = (np.diff(columns["ecl_lon_deg"]) + 180.0) % 360.0 - 180.0
    counts = {"angles": turns(columns["elong_deg"]),
              "distances": turns(columns["obs_dist"]) + turns(columns["sun_dist"]),
              "sky": turns(np.cumsum(np.nan_to_num(lon_step))) +
              turns(np.unwrap(np.nan_to_num(columns["ra_hours"]), period=24.0)),
              "light": crossings(columns["phase_deg"] - 90.0)}
    if magnitude is not None:
        counts["magnitude"] = turns(magnitude)
    return counts


def run_events(picture, view):
    """The run's events, as keptab-events lists them, leaving out those no
    panel can date at its scale (the panels say so)."""
    expected = view.expected_counts()
    crowded = {panel for panel, count in expected.items() if count > MOST_MARKED}
    for panel in crowded:
        if panel in picture.panels:
            picture.notes[picture.panels[panel]].append(
                "about %d events, too many to date at this scale: narrow the days with "
                "--from and --to" % expected[panel])
    picture.crowded = crowded
    return view.events(picture, expected, crowded)


def constellation_note(picture, entries):
    picture.notes[picture.panels["sky"]].append(
        "%d entries into constellations, too many to date on the track (keptab-events "
        "lists them)" % entries)


def held_events(picture, columns, magnitude, expected, crowded):
    """The events of a run held whole."""
    constellations = None
    if "sky" not in crowded:
        constellations = keptab.sky.constellation(columns["ra_hours"], columns["dec_deg"],
                                                  columns["day"])
        entries = int(np.count_nonzero(constellations[1:] != constellations[:-1]))
        expected["sky"] += min(entries, MOST_CONSTELLATIONS)
        if entries > MOST_CONSTELLATIONS:
            constellation_note(picture, entries)
            constellations = None
    if not any(count for panel, count in expected.items() if panel not in crowded):
        return []  # no panel would mark one
    try:
        return keptab.events.find_events(columns, magnitude=magnitude,
                                         constellation=constellations,
                                         constellation_at=keptab.sky.constellation)
    except keptab.events.EventsError as error:
        fail("no events can be found in the run drawn: %s" % error)


# --- where the table came from -----------------------------------------------------

def run_bodies(args, reader, run, warn):
    """The Bodies of the element file when it describes the run drawn
    (keptab.bodies.described_run, on the runs reader found), else None,
    with one line saying why when there is something to say."""
    bodies, _, why = keptab.bodies.described_run(args.table, args.elements, reader, run)
    if why:
        warn(why)
    return bodies


def names_bodies(path):
    """Whether the file holds the block of names at all (a quick look
    before keptab's reader tells where its numbers end); an unreadable
    file is left to that reader to say why."""
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            return True  # a FIFO is read once, by keptab's reader
        with open(path, "rb") as stream:
            return keptab.bodies.BLOCK_TITLE.encode("ascii") in stream.read(1 << 20)
    except OSError:
        return True


def one_line(error):
    text = str(error).strip().splitlines()
    return text[0] if text else error.__class__.__name__


def magnitude_params(args, bodies):
    if args.magnitude is not None:
        try:
            return keptab.sky.parse_magnitude(args.magnitude)
        except ValueError as error:
            fail("--magnitude: %s" % one_line(error), status=2)
    if bodies is not None:
        return bodies.observed.magnitude
    return None


def magnitudes(columns, params, bodies):
    """The apparent magnitude of each row, or None when it is not known."""
    if params is None:
        return None
    days = columns["day"]
    sun = keptab.bodies.sun_direction(bodies, days) if bodies is not None else None
    values = keptab.sky.apparent_magnitude(params, columns["sun_dist"], columns["obs_dist"],
                                           columns["phase_deg"], jd=days,
                                           ra_hours=columns["ra_hours"],
                                           dec_deg=columns["dec_deg"], sun_direction=sun)
    values = np.asarray(values, dtype=float)
    return values if np.isfinite(values).any() else None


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


# --- calendar ticks ---------------------------------------------------------------

# Days of the month ticked for a step of so many days.
_TICKED_DAYS = {1: range(1, 32), 2: range(1, 31, 2), 5: (1, 6, 11, 16, 21, 26),
                10: (1, 11, 21), 15: (1, 16)}


def calendar_ticks(low, high, most=7):
    """Round calendar dates between the days low and high, at most about
    `most` of them (days of the month, firsts of months, new years), with
    their labels and the step between them in days."""
    first = keptab.dates.jd_to_calendar(low)[0]
    last = keptab.dates.jd_to_calendar(high)[0]
    span = high - low

    def dated(dates, length, step):
        ticks = []
        for year, month, day_of_month in dates:
            try:
                jd = keptab.dates.calendar_to_jd(year, month, day_of_month)
            except keptab.dates.DateError:
                continue  # the 31st of a short month, a day lost to the reform
            if low <= jd <= high:
                ticks.append((jd, keptab.dates.iso_date(jd, minutes=False)[:length]))
        return ticks, step

    for step, days in _TICKED_DAYS.items():
        if span / step <= most:
            return dated([(y, m, d) for y in range(first, last + 1) for m in range(1, 13)
                          for d in days], None, step)
    for step in (1, 2, 3, 6):
        if span / (30.44 * step) <= most:
            return dated([(y, m, 1) for y in range(first, last + 1)
                          for m in range(1, 13, step)], -3, 30.44 * step)
    step = next(s for s in (10 ** k * f for k in range(8) for f in (1, 2, 5))
                if span / (365.25 * s) <= most)
    return dated([(y, 1, 1) for y in range(first - first % step, last + 1, step)], -6,
                 365.25 * step)


def set_date_axis(axes, low, high, most=7):
    ticks, _ = calendar_ticks(low, high, most)
    axes.set_xticks([jd for jd, _ in ticks])
    axes.set_xticklabels([label for _, label in ticks])
    axes.set_xlabel("date")


# --- right ascension ----------------------------------------------------------------

def contiguous_hours(hours):
    """Shifts right ascensions by whole turns of 24 h so that the largest
    empty gap of the circle falls outside them. Returns (values, low, high,
    gap)."""
    known = np.sort(hours[np.isfinite(hours)] % 24.0)
    if not len(known):
        return hours.copy(), 0.0, 24.0, 24.0
    gaps = np.append(np.diff(known), known[0] + 24.0 - known[-1])
    widest = int(np.argmax(gaps))
    gap = float(gaps[widest])
    low = float(known[(widest + 1) % len(known)])
    return low + (hours - low) % 24.0, low, low + 24.0 - gap, gap


def place_right_ascension(hours, keep_whole):
    """Places the right ascensions on one stretch of the circle.

    Returns (values, low, high, circles). A track that leaves an empty gap
    of two hours or more is shifted so that it stays in one piece even when
    it crosses 0 h. A track that goes round the sky (circles is True) is
    drawn over 24 hours starting at 0 h, or at the even hour opposite the
    hours keep_whole when 0 h would cut them in two.
    """
    values, low, high, gap = contiguous_hours(hours)
    if gap >= 2.0:
        return values, low, high, False
    cut = 0.0
    if len(keep_whole) and np.isfinite(keep_whole).any():
        _, kept_low, kept_high, _ = contiguous_hours(keep_whole)
        if math.floor(kept_low / 24.0) != math.floor(kept_high / 24.0):
            middle = (kept_low + kept_high) / 2.0
            cut = (2.0 * round(((middle + 12.0) % 24.0) / 2.0)) % 24.0
    return cut + (hours - cut) % 24.0, cut, cut + 24.0, True


def hour_label(x, _position=None):
    minutes = int(round((x % 24.0) * 60.0)) % (24 * 60)
    hours, minutes = divmod(minutes, 60)
    return "%dh" % hours if minutes == 0 else "%dh%02dm" % (hours, minutes)


def set_hour_axis(axes, left, right, most_ticks=12):
    """Right ascension growing to the left, ticked every round number of
    hours or minutes; labels with minutes are twice as wide, so half as
    many of them fit."""
    from matplotlib.ticker import MultipleLocator
    span = abs(left - right)
    base = next((b for b in (1 / 60, 2 / 60, 5 / 60, 10 / 60, 0.25, 0.5, 1, 2, 3, 4)
                 if span / b <= (most_ticks if b >= 1 else most_ticks / 2)), 6)
    axes.set_xlim(left, right)
    axes.xaxis.set_major_locator(MultipleLocator(base))
    axes.xaxis.set_major_formatter(hour_label)


def track_at(days, ra, dec, times):
    """Right ascension (on the placed stretch) and declination at times
    between rows, linear between the two rows around each; NaN where a
    neighbour is missing or the track wraps between them."""
    if not len(times):
        return np.array([]), np.array([])
    after = np.clip(np.searchsorted(days, times), 1, len(days) - 1)
    before = after - 1
    fraction = np.clip((times - days[before]) / (days[after] - days[before]), 0.0, 1.0)
    x = ra[before] + fraction * (ra[after] - ra[before])
    y = dec[before] + fraction * (dec[after] - dec[before])
    x = np.where(np.abs(ra[after] - ra[before]) > 12.0, np.nan, x)
    return x, y


def retrograde_flags(longitudes):
    """True for a row whose ecliptic longitude falls toward the next one
    (the last row takes the step that leads to it)."""
    if len(longitudes) < 2:
        return np.zeros(len(longitudes), dtype=bool)
    step = (np.diff(longitudes) + 180.0) % 360.0 - 180.0
    step = np.append(step, step[-1])
    return step < 0


def draw_track(axes, x, y, flags, linewidths=(1.5, 2.2)):
    """Draws the track as segments from each point to the next, coloured
    by the flag of the point they start from, broken where a point is
    missing or the right ascension wraps round 24 h."""
    from matplotlib.collections import LineCollection
    if len(x) < 2:
        return
    good = np.isfinite(x[:-1]) & np.isfinite(y[:-1]) & np.isfinite(x[1:]) & \
        np.isfinite(y[1:]) & (np.abs(x[1:] - x[:-1]) <= 12.0)
    segments = np.stack([np.column_stack([x[:-1], y[:-1]]),
                         np.column_stack([x[1:], y[1:]])], axis=1)
    for flag, colour, width in ((False, "tab:blue", linewidths[0]),
                                (True, RETROGRADE_COLOUR, linewidths[1])):
        chosen = good & (flags[:-1] == flag)
        if chosen.any():
            axes.add_collection(LineCollection(segments[chosen], colors=colour,
                                               linewidths=width, capstyle="round",
                                               joinstyle="round"))


def draw_dense_track(axes, ra, dec, flags, extent, bins=(700, 400)):
    """Draws a track of many rows as the cells of a fine grid that rows
    fall in, retrograde ones over direct ones: lines joining rows picked
    from it would cross the sky where the body never went. Returns the
    centres of the cells filled, for keeping labels off the track."""
    x0, x1, y0, y1 = extent
    known = np.isfinite(ra) & np.isfinite(dec)
    cells = {}
    for flag in (False, True):
        chosen = known & (flags == flag)
        counts, _, _ = np.histogram2d(dec[chosen], ra[chosen], bins=(bins[1], bins[0]),
                                      range=((y0, y1), (x0, x1)))
        cells[flag] = counts > 0
    return draw_cells(axes, cells, extent)


def draw_cells(axes, cells, extent):
    """Draws the filled cells (per retrograde flag, a boolean grid of rows
    of declination and columns of right ascension over extent); returns
    the centres of some of them."""
    x0, x1, y0, y1 = extent
    shape = cells[False].shape
    image = np.zeros(shape + (4,))
    filled = np.zeros(shape, dtype=bool)
    from matplotlib.colors import to_rgba
    for flag, colour in ((False, "tab:blue"), (True, RETROGRADE_COLOUR)):
        image[cells[flag]] = to_rgba(colour)
        filled |= cells[flag]
    axes.imshow(image, extent=(x0, x1, y0, y1), origin="lower", aspect="auto",
                interpolation="nearest", zorder=2)
    rows, columns = np.nonzero(filled)
    step = max(1, len(rows) // CURVE_POINTS)
    xs = x0 + (columns[::step] + 0.5) * (x1 - x0) / shape[1]
    ys = y0 + (rows[::step] + 0.5) * (y1 - y0) / shape[0]
    return list(zip(xs, ys))


# --- labels that keep clear of each other, of the markers and of the curves --------

# Offsets (points) tried for a label, nearest first; beyond the first ring a
# leader line joins label and point.
_OFFSETS = [(dx * r, dy * r) for r in (6, 16, 30, 48, 70)
            for dx, dy in ((1, 1), (-1, 1), (1, -1), (-1, -1), (0, 1.3), (0, -1.3),
                           (1.4, 0), (-1.4, 0))]
_RINGS = np.repeat(np.arange(5), 8)
RING_COST = 3
LABEL_PAD = 1.5  # pixels kept free round a label at 100 dpi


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
        self.placed = []

    def block_box(self, x0, y0, x1, y1):
        self.taken = np.vstack([self.taken, [[x0, y0, x1, y1]]])

    def block(self, artist):
        box = artist.get_window_extent(self.renderer)
        self.block_box(box.x0, box.y0, box.x1, box.y1)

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
        """Returns the label placed, or None where none fits."""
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
        self.placed.append(label)
        return label


# --- the picture ----------------------------------------------------------------------

# A label to place: where it points, its text, whether it must be placed,
# the events it dates, the order of placing (lowest first) and font size.
Label = collections.namedtuple("Label", "x y text required events priority size")


class Picture:
    """The figure, its panels and what was marked and labelled on them."""

    def __init__(self, pyplot, with_magnitude):
        if with_magnitude:
            figure, panels = pyplot.subplot_mosaic(
                [["sky", "sky", "distances"], ["angles", "light", "magnitude"]],
                figsize=(WIDTH_IN, HEIGHT_IN), layout="constrained")
        else:
            figure, panels = pyplot.subplot_mosaic(
                [["sky", "distances"], ["angles", "light"]],
                figsize=(WIDTH_IN, HEIGHT_IN), layout="constrained")
        self.figure = figure
        self.panels = panels
        self.inset = None
        self.track_labels = ([], 0.0)
        self.track_end_days = ()
        self.crowded = set()
        self.shaded_days = 0
        # Per axes: labels to place as (x, y, text, required, event or None),
        # the points of the curves there, the markers as (xy, family, event).
        self.labels = collections.defaultdict(list)
        self.points = collections.defaultdict(list)
        self.markers = collections.defaultdict(list)
        self.notes = collections.defaultdict(list)


def curve_points(days, values):
    """The points drawn of one curve of a run held whole: its rows kept by
    extreme_rows."""
    rows = extreme_rows([values])
    return days[rows], values[rows]


def draw_against_day(picture, name, span, curves, ylabel, title):
    """Draws the curves of a panel, (days, values) of the points kept of
    each, against the day over span (the first and last day drawn)."""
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


def shade(picture, shortfall, days_inside):
    """Shades, on every panel drawn against the day, the spans of days
    where the Kepler shortfall passes the limit; returns how many of the
    days drawn fall in them (days_inside(spans))."""
    if shortfall is None:
        return 0
    spans = shortfall[0]
    for name in ("distances", "angles", "light", "magnitude"):
        axes = picture.panels.get(name)
        if axes is None:
            continue
        for k, (first, last) in enumerate(spans):
            axes.axvspan(first - 0.5, last + 0.5, color=SHADE_COLOUR, alpha=0.12,
                         linewidth=0, zorder=0,
                         label=None)  # the title says what the shading means
    return days_inside(spans)


def days_inside(days):
    """How many of days fall in spans of days, first and last included."""
    def count(spans):
        inside = np.zeros(len(days), dtype=bool)
        for first, last in spans:
            inside |= (days >= first) & (days <= last)
        return int(inside.sum())
    return count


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
                picture.markers[axes] += [((gx, gy), n, None) for _, n, _, gx, gy in group]
            picture.markers[where] += [((gx, gy), n, e) for e, n, _, gx, gy in group]
            entering = name == "constellation"
            small = entering or where is picture.inset
            picture.labels[where].append(Label(x, y, text, True, tuple(e for e, *_ in group),
                                               keptab.events.FAMILIES[name].priority,
                                               6 if small else 7))


def pairs(found):
    """Groups of the same family's events within two days of one another
    (an opposition in longitude and the one in elongation, say): one label
    dates them all."""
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


# Rectangles of the sky-track panel, in axes fractions, where an enlarged
# inset may go: a larger one in each corner, then a smaller (clear of the
# edges, to leave room for its own tick labels and title).
INSET_PLACES = tuple((x, y, w, h) for w, h in ((0.5, 0.46), (0.42, 0.42), (0.36, 0.38))
                     for y in (0.92 - h, 0.08) for x in (0.08, 0.97 - w))


def draw_sky(picture, columns, events, label_every):
    """The sky-track panel; returns the placed right ascensions."""
    axes = picture.panels["sky"]
    days, dec, raw_ra = columns["day"], columns["dec_deg"], columns["ra_hours"]
    flags = retrograde_flags(columns["ecl_lon_deg"])
    present = np.isfinite(raw_ra) & np.isfinite(dec)
    axes.set_xlabel("right ascension (hours, increasing to the left)")
    axes.set_ylabel("declination (degrees)")
    axes.set_title("Track on the sky")
    axes.grid(True, alpha=0.3)
    if not present.any():
        axes.text(0.5, 0.5, "no position in the table", transform=axes.transAxes,
                  ha="center", va="center", color="0.4")
        return None
    turns = np.flatnonzero(present[1:] & present[:-1] & (flags[1:] != flags[:-1])) + 1
    keep = raw_ra[turns.min():turns.max() + 1] if len(turns) else np.array([])
    ra, low, high, circles = place_right_ascension(raw_ra, keep)

    if circles:
        # A little beyond the full circle, so marks at the cut stay whole.
        left, right = high + 0.15, low - 0.15
    else:
        margin = max(0.05 * (high - low), 0.05)
        left, right = high + margin, low - margin
    known_dec = dec[present]
    span = float(known_dec.max() - known_dec.min())
    margin = max(0.12 * span, 0.05)
    bottom, top = float(known_dec.min()) - margin, float(known_dec.max()) + margin
    if len(ra) > DENSE_TRACK:
        points = draw_dense_track(axes, ra, dec, flags, (right, left, bottom, top))
    else:
        rows = np.union1d(extreme_rows([ra, dec]), np.concatenate([turns - 1, turns]))
        rows = rows[(rows >= 0) & (rows < len(ra))]
        draw_track(axes, ra[rows], dec[rows], flags[rows])
        known = rows[present[rows]]
        points = list(zip(ra[known], dec[known]))
    set_hour_axis(axes, left, right)
    axes.set_ylim(bottom, top)
    picture.points[axes] = points
    # The track is drawn as collections: its two colours get legend lines.
    axes.plot([], [], color="tab:blue", linewidth=1.5, label="direct")
    if flags[present].any():
        axes.plot([], [], color=RETROGRADE_COLOUR, linewidth=2.2,
                  label="retrograde (longitude decreasing)")

    first, last = np.flatnonzero(present)[[0, -1]]
    axes.plot(ra[first], dec[first], "o", color=START_COLOUR, markersize=9, zorder=5,
              label="first day")
    axes.plot(ra[last], dec[last], "s", color=END_COLOUR, markersize=8, zorder=5,
              label="last day")
    picture.markers[axes] += [((ra[first], dec[first]), "first", None),
                              ((ra[last], dec[last]), "last", None)]
    picture.labels[axes] += [Label(ra[first], dec[first], date_text(days[first]), True, (), 0, 7),
                             Label(ra[last], dec[last], date_text(days[last]), True, (), 0, 7)]
    picture.track_end_days = (days[first], days[last])
    window = inset_window(axes, turns, flags, ra, dec)
    if window is not None:
        draw_inset(picture, window, ra, dec, flags, events, days)
    picture.track_labels = track_day_labels(days, ra, dec, present, label_every)
    return ra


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
    axes = picture.panels["sky"]
    low, high = window
    inside = np.zeros(len(ra), dtype=bool)
    inside[low:high + 1] = True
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

    ends = axes.transLimits.transform([[ra[np.flatnonzero(known)[0]], dec[np.flatnonzero(known)[0]]],
                                       [ra[np.flatnonzero(known)[-1]],
                                        dec[np.flatnonzero(known)[-1]]]])
    event_points = np.vstack([event_points, ends])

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


def track_day_labels(days, ra, dec, present, label_every):
    """(x, y, text) of the dates ticked along the track, with the least
    gap in days between them."""
    usable = np.flatnonzero(present)
    if len(usable) < 3:
        return [], 0.0
    low, high = float(days[usable[0]]), float(days[usable[-1]])
    if label_every:
        count = min(int((high - low) / label_every), MOST_TRACK_LABELS)
        wanted = low + label_every * np.arange(1, count + 1)
        gap = label_every
    else:
        ticks, gap = calendar_ticks(low, high, most=8)
        wanted = np.array([jd for jd, _ in ticks])
    known_days = days[usable]
    at = np.searchsorted(known_days, wanted)
    at = np.unique(at[(at > 0) & (at < len(usable) - 1)])
    rows = usable[at]
    return [(ra[i], dec[i], date_text(days[i]), days[i]) for i in rows], gap


def default_output(path):
    root, _ = os.path.splitext(path)
    return root + ".png"


def output_format(path):
    suffix = os.path.splitext(path)[1].lower()
    if not suffix:
        return "png"
    if suffix not in FORMATS:
        fail("cannot write %s: a picture is written as PNG, SVG or PDF, named .png, .svg "
             "or .pdf" % path, status=2)
    return FORMATS[suffix]


def arc_text(arcsec):
    """12.3″, 4.5′ or 6.7° as fits the angle."""
    if arcsec < 60.0:
        return "%.3g″" % arcsec
    if arcsec < 3600.0:
        return "%.3g′" % (arcsec / 60.0)
    return "%.3g°" % (arcsec / 3600.0)


def default_title(path, span, count, run, runs, bodies):
    which = " (run %d of %d)" % (run, runs) if runs > 1 else ""
    text = "%s%s: %s to %s, %d days" % (path, which, date_text(span[0]), date_text(span[1]),
                                        count)
    named = bodies.title() if bodies is not None else None
    return "%s — %s" % (named, text) if named else text


def check_title(title):
    """Refuses a title that matplotlib cannot draw (mathtext gone wrong)."""
    from matplotlib.figure import Figure
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    probe = Figure(figsize=(WIDTH_IN, 1.0))
    FigureCanvasAgg(probe)
    probe.suptitle(title)
    try:
        probe.canvas.draw()
    except (ValueError, RuntimeError) as error:
        lines = [line.strip() for line in str(error).splitlines() if line.strip()]
        fail("the title cannot be drawn: %s (a $ starts a formula: write \\$ for a dollar "
             "sign)" % (lines[-1] if lines else error.__class__.__name__), status=2)


def write_picture(figure, output, fmt, dpi, title, inputs):
    def write(stream):
        figure.savefig(stream, format=fmt, dpi=dpi, metadata={"Title": title})
    try:
        keptab.files.replace_file(output, write, inputs)
    except keptab.files.FileError as error:
        fail(str(error))


def draw_markers(picture):
    """Draws every marker; returns (axes, line, event) of the events'."""
    drawn = []
    for axes, markers in picture.markers.items():
        for xy, name, event in markers:
            if name in keptab.events.FAMILIES:
                line = draw_marker(picture, axes, xy, name)
                line.keptab_date = date_text(event.jd_tt) if event is not None else None
                line.keptab_event = event
                drawn.append((axes, line, event))
    return drawn


def marker_style(name):
    kind = keptab.events.FAMILIES[name]
    marker, colour, size = kind.marker, kind.colour, kind.size
    thin = marker in ("|", "x")
    return dict(marker=marker, color=colour, markersize=size, linestyle="None",
                markeredgecolor=colour if thin else "white",
                markeredgewidth=1.5 if thin else 0.6)


def draw_marker(picture, axes, xy, name):
    line, = axes.plot(xy[0], xy[1], zorder=5, **marker_style(name))
    line.keptab_family = name
    return line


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
            family_name = getattr(line, "keptab_family", None)
            if family_name is not None and family_name not in families:
                families.append(family_name)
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
            placed = labeller.place((label.x, label.y), label.text, fontsize=label.size)
            if placed is not None:
                placed_events.update((axes, id(e)) for e in label.events)
                placed.keptab_dates = [date_text(e.jd_tt) for e in label.events]
        if axes is picture.panels.get("sky"):
            track_labels, gap = picture.track_labels
            dated = np.array([e.jd_tt for label in entries for e in label.events]
                             + list(picture.track_end_days))
            for x, y, text, jd in track_labels:
                # A date beside an event's date a day or two away reads as
                # one crowded pair: leave it to the event.
                if len(dated) and np.min(np.abs(dated - jd)) < gap / 2:
                    continue
                if labeller.place((x, y), text, required=False, color="0.35") is not None:
                    axes.plot(x, y, "o", color="0.35", markersize=2.5, zorder=5)
        picture.placed[axes] = labeller.placed
    for axes, line, event in markers:
        if event is not None and (axes, id(event)) not in placed_events:
            line.remove()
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


# --- the run drawn: held whole, or read block by block ------------------------------

# Rows of a run drawn from its whole columns; a longer run is read block by
# block, keeping of it only what the picture shows.
HELD_ROWS = 200000
# The grid a long track's rows are recorded in: cells of right ascension
# (0 to 24 h) and of declination (-90 to 90 degrees), a few times finer
# than the cells it is drawn in.
TRACK_GRID = (4096, 4096)
# Bins of right ascension in which a long track's least and greatest hours
# are kept, for placing its stretch of the circle.
HOUR_BINS = 1 << 16


def read_run(args):
    """Reads the table once: the reader (its runs), the rows of the run to
    draw (a RunRows, None when it has none) and whether any row was kept."""
    reader = keptab.table.TableReader(args.table, args.first_day, args.last_day)
    found = None
    kept = False
    for block in reader.blocks():
        kept = True
        runs = block.runs
        number = args.run if args.run is not None else int(runs[-1])
        keep = runs == number
        if not keep.any():
            continue
        if found is None or found.run != number:
            found = RunRows(number)  # a later run: the one before is not drawn
        whole = bool(keep.all())
        part = {name: values if whole else values[keep] for name, values in block.columns.items()}
        found.add(part, block.lines if whole else block.lines[keep])
    if found is not None and found.long is not None:
        found.long.finish()
    return reader, found, kept


class RunRows:
    """What the first reading gathers of a run: its line and day counts, the
    skipped fields, and either its rows (while they are few) or a LongRun."""

    def __init__(self, run):
        self.run = run
        self.rows = 0
        self.drawable = 0
        self.first_line = None
        self.first_raw_day = None
        self.readable = None  # (day, line) of the first readable day
        self.last_day = None
        self.skipped = {name: 0 for name in COLUMNS}
        self.parts = []
        self.long = None

    @property
    def first_day(self):
        day, line = self.readable
        return day + float(self.first_line - line)

    def add(self, part, lines):
        if self.first_line is None:
            self.first_line = int(lines[0])
            self.first_raw_day = float(part["day"][0])
        self.rows += len(lines)
        for name in COLUMNS:
            self.skipped[name] += int(np.count_nonzero(np.isnan(part[name])))
        readable = np.flatnonzero(np.isfinite(part["day"]))
        if len(readable):
            if self.readable is None:
                self.readable = (float(part["day"][readable[0]]), int(lines[readable[0]]))
            self.last_day = float(part["day"][readable[-1]])
        self.drawable += len(readable)
        if self.long is None:
            self.parts.append(part)
            if self.rows > HELD_ROWS:
                self.long = LongRun()
                for held in self.parts:
                    self.long.add(drawable(held))
                self.parts = None
        else:
            self.long.add(drawable(part))

    def columns(self):
        if len(self.parts) == 1:
            return dict(self.parts[0])
        return {name: np.concatenate([part[name] for part in self.parts]) for name in COLUMNS}


class HeldView:
    """A run held whole: every curve, count and event from its columns."""

    def __init__(self, found):
        self.columns = drawable(found.columns())
        self.days = self.columns["day"]
        self.values = dict(self.columns)
        self.has_magnitude = False
        self.magnitude_values = None

    def magnitude(self, params, bodies, shortfall):
        self.magnitude_values = magnitudes(self.columns, params, bodies)
        if self.magnitude_values is not None:
            self.values["magnitude"] = self.magnitude_values
            self.has_magnitude = True

    def curve(self, name):
        return curve_points(self.days, self.values[name])

    def days_inside(self, spans):
        return days_inside(self.days)(spans)

    def value_at(self, time, column):
        return np.interp(time, self.days, self.values[column])

    def expected_counts(self):
        return expected_counts(self.columns, self.magnitude_values)

    def events(self, picture, expected, crowded):
        return held_events(picture, self.columns, self.magnitude_values, expected, crowded)

    def draw_sky(self, picture, events, label_every):
        placed = draw_sky(picture, self.columns, events, label_every)
        if placed is None:
            return None
        return lambda times: track_at(self.days, placed, self.columns["dec_deg"], times)


class Extremes:
    """The points kept of one long curve, fed in pieces: per bucket of rows
    those of its least and greatest values, the first and last row and the
    rows on either side of a missing value. The buckets are a power of two
    of rows long and double (two merged into one) as the rows come, so
    that at the end there are at most `buckets` of them."""

    def __init__(self, buckets=CURVE_POINTS // 2):
        self.buckets = buckets
        self.size = 1
        self.count = 0
        self.ids = []  # per bucket: its number, then (value, day) of its least and greatest
        self.least = []
        self.greatest = []
        self.kept = []  # (days, values) of rows always kept
        self.last = None  # (day, value) of the row before

    def add(self, days, values):
        n = len(values)
        if not n:
            return
        missing = np.isnan(values)
        if self.last is None:
            self.kept.append((days[:1], values[:1]))
            joined_days, joined_values = days, values
        else:
            joined_days = np.concatenate(([self.last[0]], days))
            joined_values = np.concatenate(([self.last[1]], values))
        joined_missing = np.isnan(joined_values)
        edges = np.flatnonzero(joined_missing[1:] != joined_missing[:-1])
        if len(edges):
            rows = np.union1d(edges, edges + 1)
            self.kept.append((joined_days[rows], joined_values[rows]))
        self.last = (days[-1], values[-1])
        ids = (self.count + np.arange(n)) // self.size
        self.count += n
        starts = np.flatnonzero(np.concatenate(([True], ids[1:] != ids[:-1])))
        lengths = np.diff(np.append(starts, n))
        segment = np.repeat(np.arange(len(starts)), lengths)
        found = []
        for fill, reduce in ((np.inf, np.minimum), (-np.inf, np.maximum)):
            v = np.where(missing, fill, values)
            best = reduce.reduceat(v, starts)
            hit = np.flatnonzero(v == best[segment])
            _, first = np.unique(segment[hit], return_index=True)
            row = hit[first]
            found.append(np.column_stack((best, days[row])))
        self.ids.append(ids[starts])
        self.least.append(found[0])
        self.greatest.append(found[1])
        if sum(len(i) for i in self.ids) > 4 * self.buckets:
            self._join()
            while len(self.ids[0]) > 2 * self.buckets:
                self._halve()

    def _join(self):
        ids = np.concatenate(self.ids)
        least = np.concatenate(self.least)
        greatest = np.concatenate(self.greatest)
        # A bucket cut by the end of a piece: its two parts become one,
        # the earlier row winning a tie.
        same = np.flatnonzero(ids[1:] == ids[:-1])
        for k in same[::-1]:
            if least[k + 1, 0] < least[k, 0]:
                least[k] = least[k + 1]
            if greatest[k + 1, 0] > greatest[k, 0]:
                greatest[k] = greatest[k + 1]
        keep = np.ones(len(ids), dtype=bool)
        keep[same + 1] = False
        self.ids, self.least, self.greatest = [ids[keep]], [least[keep]], [greatest[keep]]

    def _halve(self):
        ids, least, greatest = self.ids[0], self.least[0], self.greatest[0]
        if len(ids) % 2:
            ids = np.append(ids, ids[-1] + 1)
            least = np.vstack((least, [[np.inf, np.nan]]))
            greatest = np.vstack((greatest, [[-np.inf, np.nan]]))
        least, greatest = least.reshape(-1, 2, 2), greatest.reshape(-1, 2, 2)
        right = least[:, 1, 0] < least[:, 0, 0]
        least = np.where(right[:, None], least[:, 1], least[:, 0])
        right = greatest[:, 1, 0] > greatest[:, 0, 0]
        greatest = np.where(right[:, None], greatest[:, 1], greatest[:, 0])
        self.ids, self.least, self.greatest = [ids[::2] // 2], [least], [greatest]
        self.size *= 2

    def points(self):
        """(days, values) of the points kept, in day order."""
        self._join()
        while len(self.ids[0]) > self.buckets:
            self._halve()
        parts = [(self.least[0][:, 1], self.least[0][:, 0]),
                 (self.greatest[0][:, 1], self.greatest[0][:, 0])]
        days = np.concatenate([d for d, _ in parts])
        values = np.concatenate([v for _, v in parts])
        known = np.isfinite(values)
        days, values = days[known], values[known]
        extra = self.kept + ([(np.array([self.last[0]]), np.array([self.last[1]]))]
                             if self.last is not None else [])
        days = np.concatenate([days] + [d for d, _ in extra])
        values = np.concatenate([values] + [v for _, v in extra])
        days, first = np.unique(days, return_index=True)
        return days, values[first]


class Turns:
    """How many times a series turns, fed its steps in pieces (turns())."""

    def __init__(self):
        self.count = 0
        self.sign = 0.0
        self.last = None

    def add_steps(self, steps):
        sign = np.sign(steps)
        sign = sign[np.isfinite(sign) & (sign != 0)]
        if not len(sign):
            return
        if self.sign:
            sign = np.concatenate(([self.sign], sign))
        self.count += int(np.count_nonzero(sign[1:] != sign[:-1]))
        self.sign = sign[-1]

    def steps(self, values):
        """The steps from the value before to each of values."""
        joined = values if self.last is None else np.concatenate(([self.last], values))
        self.last = values[-1]
        return np.diff(joined)

    def add(self, values):
        self.add_steps(self.steps(values))


def hour_steps(steps):
    """The steps of right ascension as numpy.unwrap makes them (period 24)."""
    wrapped = np.mod(steps + 12.0, 24.0) - 12.0
    wrapped[(wrapped == -12.0) & (steps > 0)] = 12.0
    return np.where(np.abs(steps) < 12.0, steps, wrapped)


class LongTrack:
    """What the picture draws of a long track, fed in pieces: the cells of
    TRACK_GRID its rows fall in (direct and retrograde), the least and
    greatest hours per bin of right ascension (all rows, and the rows from
    the first to the last turn between direct and retrograde), the range
    of declination and the first and last rows."""

    def __init__(self):
        self.cells = {flag: np.zeros(TRACK_GRID[::-1], dtype=bool) for flag in (False, True)}
        self.hours = hour_bins()
        self.kept_hours = hour_bins()
        self.pending_hours = hour_bins()
        self.pending = None  # the last row: its flag waits for the next one
        self.before = None  # (present, flag) of the row before those flagged next
        self.turned = False
        self.dec_range = [np.inf, -np.inf]
        self.first = self.last = None  # (ra, dec, day) of the first and last present rows
        self.retrograde = False
        self.present = 0
        self.count = 0
        # The first present row on or after each new year's day, for the
        # dates a long track is ticked at: (present row, ra, dec, day).
        self.years = {}

    def _new_years(self, days, ra, dec):
        # Past the last present day before these rows: a day on or before
        # it has its row there.
        after = self.last[2] if self.present else -math.inf
        try:
            first_year = keptab.dates.jd_to_calendar(float(max(after, days[0])))[0]
            last_year = keptab.dates.jd_to_calendar(float(days[-1]))[0]
        except keptab.dates.DateError:
            return  # no calendar: the dates are found by reading the run again
        for year in range(first_year, last_year + 1):
            try:
                jd = keptab.dates.calendar_to_jd(year, 1, 1)
            except keptab.dates.DateError:
                continue
            if not after < jd <= days[-1]:
                continue
            at = int(np.searchsorted(days, jd))
            self.years[jd] = (self.present + at, ra[at], dec[at], days[at])

    def add(self, day, ra, dec, lon):
        rows = (day, ra, dec, lon)
        if self.pending is not None:
            rows = tuple(np.concatenate(([p], r)) for p, r in zip(self.pending, rows))
        if len(rows[0]) < 2:
            self.pending = tuple(r[-1] for r in rows)
            return
        step = (np.diff(rows[3]) + 180.0) % 360.0 - 180.0
        self.pending = tuple(r[-1] for r in rows)
        self._flagged(*(r[:-1] for r in rows[:3]), step < 0)

    def finish(self):
        if self.pending is not None:
            flag = self.before[1] if self.before is not None else False
            self._flagged(*(np.array([p]) for p in self.pending[:3]), np.array([flag]))
            self.pending = None

    def _flagged(self, day, ra, dec, flags):
        present = np.isfinite(ra) & np.isfinite(dec)
        add_hours(self.hours, ra)
        for flag in (False, True):
            chosen = present & (flags == flag)
            self.cells[flag][grid_cell(dec[chosen], -90.0, 180.0, TRACK_GRID[1]),
                             grid_cell(ra[chosen] % 24.0, 0.0, 24.0, TRACK_GRID[0])] = True
        where = np.flatnonzero(present)
        if len(where):
            self._new_years(day[where], ra[where], dec[where])
            self.retrograde = self.retrograde or bool(flags[where].any())
            self.dec_range = [min(self.dec_range[0], float(dec[where].min())),
                              max(self.dec_range[1], float(dec[where].max()))]
            if self.first is None:
                self.first = (ra[where[0]], dec[where[0]], day[where[0]])
            self.last = (ra[where[-1]], dec[where[-1]], day[where[-1]])
        self.present += len(where)
        # Turns between direct and retrograde, as rows of this piece.
        if self.before is None:
            turns = np.flatnonzero(present[1:] & present[:-1] & (flags[1:] != flags[:-1])) + 1
        else:
            was_present = np.concatenate(([self.before[0]], present))
            was_flag = np.concatenate(([self.before[1]], flags))
            turns = np.flatnonzero(was_present[1:] & was_present[:-1] &
                                   (was_flag[1:] != was_flag[:-1]))
        begin = 0
        if len(turns):
            if not self.turned:
                begin = int(turns[0])
                self.turned = True
            add_hours(self.pending_hours, ra[begin:turns[-1] + 1])
            merge_hours(self.kept_hours, self.pending_hours)
            self.pending_hours = hour_bins()
            add_hours(self.pending_hours, ra[turns[-1] + 1:])
        elif self.turned:
            add_hours(self.pending_hours, ra)
        self.before = (bool(present[-1]), bool(flags[-1]))
        self.count += len(day)


def hour_bins():
    return np.stack((np.full(HOUR_BINS, np.inf), np.full(HOUR_BINS, -np.inf)))


def add_hours(bins, hours):
    hours = hours[np.isfinite(hours)] % 24.0
    if not len(hours):
        return
    at = grid_cell(hours, 0.0, 24.0, HOUR_BINS)
    np.minimum.at(bins[0], at, hours)
    np.maximum.at(bins[1], at, hours)


def merge_hours(bins, more):
    np.minimum(bins[0], more[0], out=bins[0])
    np.maximum(bins[1], more[1], out=bins[1])


def grid_cell(values, low, span, cells):
    return np.clip(((values - low) * (cells / span)).astype(np.int64), 0, cells - 1)


def binned_contiguous_hours(bins):
    """contiguous_hours of the hours kept in bins: (low, high, gap), or
    None without any. Gaps inside a bin are not seen: the widest gap is
    exact when it is wider than a bin."""
    occupied = np.flatnonzero(np.isfinite(bins[0]))
    if not len(occupied):
        return None
    least, greatest = bins[0][occupied], bins[1][occupied]
    gaps = np.append(least[1:] - greatest[:-1], least[0] + 24.0 - greatest[-1])
    widest = int(np.argmax(gaps))
    gap = float(gaps[widest])
    low = float(least[(widest + 1) % len(least)])
    return low, low + 24.0 - gap, gap


class LongRun:
    """What the first reading keeps of a long run (its drawable rows, in
    pieces): the points of its curves, the turns of its series and its
    track."""

    CURVES = ("sun_dist", "obs_dist", "elong_deg", "phase_deg", "illum_frac")

    def __init__(self):
        self.curves = {name: Extremes() for name in self.CURVES}
        self.turns = {name: Turns() for name in ("elong_deg", "obs_dist", "sun_dist",
                                                 "ecl_lon_deg", "ra_hours", "phase_deg")}
        self.track = LongTrack()

    def add(self, piece):
        if not len(piece["day"]):
            return
        days = piece["day"]
        for name, extremes in self.curves.items():
            extremes.add(days, piece[name])
        for name in ("elong_deg", "obs_dist", "sun_dist"):
            self.turns[name].add(piece[name])
        lon = self.turns["ecl_lon_deg"]
        lon.add_steps(np.nan_to_num((lon.steps(piece["ecl_lon_deg"]) + 180.0) % 360.0 - 180.0))
        ra = self.turns["ra_hours"]
        ra.add_steps(hour_steps(ra.steps(np.nan_to_num(piece["ra_hours"]))))
        self.turns["phase_deg"].add_steps(piece["phase_deg"] - 90.0)
        self.track.add(days, piece["ra_hours"], piece["dec_deg"], piece["ecl_lon_deg"])

    def finish(self):
        self.track.finish()


def run_pieces(args, run, columns=COLUMNS):
    """The drawable rows of run (its columns named), read again block by
    block."""
    reader = keptab.table.TableReader(args.table, args.first_day, args.last_day, columns)
    try:
        for block in reader.blocks():
            keep = block.runs == run
            if keep.any():
                whole = bool(keep.all())
                yield drawable({name: values if whole else values[keep]
                                for name, values in block.columns.items()})
    except keptab.table.TableError as error:
        fail(str(error))


class LongView:
    """A long run: the curves and counts its first reading kept; the
    magnitude, the events and the dates on the track from further
    readings of the run, block by block."""

    def __init__(self, args, found):
        self.args = args
        self.found = found
        self.long = found.long
        self.has_magnitude = False
        self.params = self.bodies = None
        self.magnitude_curve = None
        self.magnitude_turns = None
        self.inside = 0
        self.windows = {}
        self.joined = None

    def pieces(self, columns=COLUMNS):
        return run_pieces(self.args, self.found.run, columns)

    def magnitude_of(self, piece):
        sun = keptab.bodies.sun_direction(self.bodies, piece["day"]) \
            if self.bodies is not None else None
        return np.asarray(keptab.sky.apparent_magnitude(
            self.params, piece["sun_dist"], piece["obs_dist"], piece["phase_deg"],
            jd=piece["day"], ra_hours=piece["ra_hours"], dec_deg=piece["dec_deg"],
            sun_direction=sun), dtype=float)

    def magnitude(self, params, bodies, shortfall):
        """A reading of the run for its magnitudes and its days shaded,
        when there are any."""
        spans = shortfall[0] if shortfall is not None else None
        if params is None and spans is None:
            return
        self.params, self.bodies = params, bodies
        curve, turns, finite = Extremes(), Turns(), False
        for piece in self.pieces():
            if params is not None:
                values = self.magnitude_of(piece)
                finite = finite or bool(np.isfinite(values).any())
                curve.add(piece["day"], values)
                turns.add(values)
            if spans is not None:
                self.inside += days_inside(piece["day"])(spans)
        if finite:
            self.has_magnitude = True
            self.magnitude_curve, self.magnitude_turns = curve, turns

    def curve(self, name):
        if name == "magnitude":
            return self.magnitude_curve.points()
        return self.long.curves[name].points()

    def days_inside(self, spans):
        return self.inside

    def expected_counts(self):
        turns = self.long.turns
        counts = {"angles": turns["elong_deg"].count,
                  "distances": turns["obs_dist"].count + turns["sun_dist"].count,
                  "sky": turns["ecl_lon_deg"].count + turns["ra_hours"].count,
                  "light": turns["phase_deg"].count}
        if self.has_magnitude:
            counts["magnitude"] = self.magnitude_turns.count
        return counts

    def events(self, picture, expected, crowded):
        """The events, from a reading of the run in pieces as keptab-events
        finds them, when a panel could mark any; with them, the rows around
        each event's time (for its place on the track and its values) and
        the rows the track's dates go on."""
        self.wanted = self.track_days()
        track = self.long.track
        self.labels = {}
        dated = not self.args.label_every and all(jd in track.years for jd in self.wanted[0])
        if dated:
            for k, jd in enumerate(self.wanted[0]):
                entry = track.years[jd]
                self.labels[k] = entry if 0 < entry[0] < track.present - 1 else None
        sky = "sky" not in crowded
        self.needed = any(count for panel, count in expected.items() if panel not in crowded) \
            or sky
        if not self.needed and dated:
            return []
        found = []
        entries = [0, None]
        history = collections.deque()
        columns = COLUMNS if self.needed else ("day", "ra_hours", "dec_deg")

        def pieces():
            offset = [0, 0]  # rows and present rows before the piece
            for piece in self.pieces(columns):
                if not dated:
                    self.label_rows(piece, offset[1])
                if self.needed:
                    if self.has_magnitude:
                        piece["magnitude"] = self.magnitude_of(piece)
                    if sky:
                        names = keptab.sky.constellation(piece["ra_hours"], piece["dec_deg"],
                                                         piece["day"])
                        joined = names if entries[1] is None else \
                            np.concatenate(([entries[1]], names))
                        entries[0] += int(np.count_nonzero(joined[1:] != joined[:-1]))
                        entries[1] = names[-1] if len(names) else entries[1]
                        piece["constellation"] = names
                    history.append((offset[0], piece))
                    while sum(len(p["day"]) for _, p in history) - len(piece["day"]) > \
                            keptab.events.BLOCK_ROWS + 4 * keptab.events.CONTEXT_ROWS:
                        history.popleft()
                    yield piece
                offset[0] += len(piece["day"])
                offset[1] += int(np.count_nonzero(np.isfinite(piece["ra_hours"]) &
                                                  np.isfinite(piece["dec_deg"])))

        try:
            for event in keptab.events.events_of_pieces(
                    pieces(), constellation_at=keptab.sky.constellation if sky else None):
                found.append(event)
                self.keep_window(event.jd_tt, history)
        except keptab.events.EventsError as error:
            fail("no events can be found in the run drawn: %s" % error)
        if not self.needed:
            return []
        if sky:
            expected["sky"] += min(entries[0], MOST_CONSTELLATIONS)
            if entries[0] > MOST_CONSTELLATIONS:
                constellation_note(picture, entries[0])
                found = [event for event in found if event.kind != "constellation"]
        if not any(count for panel, count in expected.items() if panel not in crowded):
            return []
        return found

    def keep_window(self, time, history):
        """The rows around time (five on each side), from the pieces still
        held, for track_at and the values between rows."""
        if time in self.windows or not np.isfinite(time):
            return
        offset = history[0][0]
        key = (offset, history[-1][0])
        if self.joined is None or self.joined[0] != key:
            names = ("day", "ra_hours", "dec_deg", "illum_frac", "elong_deg", "sun_dist",
                     "obs_dist") + (("magnitude",) if self.has_magnitude else ())
            self.joined = (key, {name: np.concatenate([p[name] for _, p in history])
                                 for name in names})
        joined = self.joined[1]
        after = int(np.clip(offset + np.searchsorted(joined["day"], time), 1,
                            self.found.drawable - 1)) - offset
        if after < 1:
            return
        lo, hi = max(0, after - 6), min(len(joined["day"]), after + 5)
        self.windows[time] = {name: values[lo:hi] for name, values in joined.items()}

    def value_at(self, time, column):
        window = self.windows.get(time)
        if window is None:
            return np.nan
        return np.interp(time, window["day"], window[column])

    def track_days(self):
        """The days the track is dated at, as track_day_labels picks them."""
        track = self.long.track
        if track.present < 3:
            return np.array([]), 0.0
        low, high = float(track.first[2]), float(track.last[2])
        if self.args.label_every:
            count = min(int((high - low) / self.args.label_every), MOST_TRACK_LABELS)
            return low + self.args.label_every * np.arange(1, count + 1), self.args.label_every
        ticks, gap = calendar_ticks(low, high, most=8)
        return np.array([jd for jd, _ in ticks]), gap

    def label_rows(self, piece, present_before):
        """The rows of the piece that date the track: the first present row
        on or after each day wanted, but not the first or last present row."""
        wanted, _ = self.wanted
        present = np.flatnonzero(np.isfinite(piece["ra_hours"]) & np.isfinite(piece["dec_deg"]))
        if not len(present) or not len(wanted):
            return
        days = piece["day"][present]
        at = np.searchsorted(days, wanted)
        for k in np.flatnonzero(at < len(days)):
            if k in self.labels:
                continue
            row = present_before + int(at[k])
            if 0 < row < self.long.track.present - 1:
                i = present[at[k]]
                self.labels[k] = (row, piece["ra_hours"][i], piece["dec_deg"][i], piece["day"][i])
            else:
                self.labels[k] = None

    def draw_sky(self, picture, events, label_every):
        """The sky-track panel drawn from the cells the rows fell in."""
        axes = picture.panels["sky"]
        track = self.long.track
        axes.set_xlabel("right ascension (hours, increasing to the left)")
        axes.set_ylabel("declination (degrees)")
        axes.set_title("Track on the sky")
        axes.grid(True, alpha=0.3)
        if track.first is None:
            axes.text(0.5, 0.5, "no position in the table", transform=axes.transAxes,
                      ha="center", va="center", color="0.4")
            return None
        low, high, gap = binned_contiguous_hours(track.hours)
        if gap >= 2.0:
            cut, circles = low, False
        else:
            cut, circles = 0.0, True
            kept = binned_contiguous_hours(track.kept_hours) if track.turned else None
            if kept is not None:
                kept_low, kept_high, _ = kept
                if math.floor(kept_low / 24.0) != math.floor(kept_high / 24.0):
                    middle = (kept_low + kept_high) / 2.0
                    cut = (2.0 * round(((middle + 12.0) % 24.0) / 2.0)) % 24.0
            low, high = cut, cut + 24.0

        def place(hours):
            return cut + (hours - cut) % 24.0

        if circles:
            left, right = high + 0.15, low - 0.15
        else:
            margin = max(0.05 * (high - low), 0.05)
            left, right = high + margin, low - margin
        dec_low, dec_high = track.dec_range
        margin = max(0.12 * (dec_high - dec_low), 0.05)
        bottom, top = dec_low - margin, dec_high + margin
        extent = (right, left, bottom, top)
        cells = {flag: self.picture_cells(track.cells[flag], place, extent)
                 for flag in (False, True)}
        points = draw_cells(axes, cells, extent)
        set_hour_axis(axes, left, right)
        axes.set_ylim(bottom, top)
        picture.points[axes] = points
        axes.plot([], [], color="tab:blue", linewidth=1.5, label="direct")
        if track.retrograde:
            axes.plot([], [], color=RETROGRADE_COLOUR, linewidth=2.2,
                      label="retrograde (longitude decreasing)")
        (x0, y0, d0), (x1, y1, d1) = track.first, track.last
        x0, x1 = place(x0), place(x1)
        axes.plot(x0, y0, "o", color=START_COLOUR, markersize=9, zorder=5, label="first day")
        axes.plot(x1, y1, "s", color=END_COLOUR, markersize=8, zorder=5, label="last day")
        picture.markers[axes] += [((x0, y0), "first", None), ((x1, y1), "last", None)]
        picture.labels[axes] += [Label(x0, y0, date_text(d0), True, (), 0, 7),
                                 Label(x1, y1, date_text(d1), True, (), 0, 7)]
        picture.track_end_days = (d0, d1)
        rows = sorted({entry for entry in self.labels.values() if entry is not None})
        picture.track_labels = ([(place(ra), dec, date_text(day), day)
                                 for _, ra, dec, day in rows], self.wanted[1])

        def track_xy(times):
            xs, ys = [], []
            for time in times:
                window = self.windows.get(time)
                if window is None:
                    xs.append(np.nan)
                    ys.append(np.nan)
                    continue
                x, y = track_at(window["day"], place(window["ra_hours"]), window["dec_deg"],
                                np.array([time]))
                xs.append(x[0])
                ys.append(y[0])
            return np.array(xs), np.array(ys)
        return track_xy

    @staticmethod
    def picture_cells(grid, place, extent, bins=(700, 400)):
        """The picture's cells (rows of declination, columns of right
        ascension over extent) that the filled cells of grid overlap."""
        x0, x1, y0, y1 = extent
        cells = np.zeros((bins[1], bins[0]), dtype=bool)
        rows, columns = np.nonzero(grid)
        if not len(rows):
            return cells
        width, height = 24.0 / grid.shape[1], 180.0 / grid.shape[0]
        x = place((columns + 0.5) * width)
        y = -90.0 + (rows + 0.5) * height
        spans = []
        for centre, half, low, high, count in ((x, width / 2, x0, x1, bins[0]),
                                               (y, height / 2, y0, y1, bins[1])):
            size = (high - low) / count
            # A grid cell narrower than the picture's goes where its centre
            # falls; a wider one fills every cell of the picture it covers.
            reach = half if 2.0 * half > size else 0.0
            first = np.floor((centre - reach - low) / size).astype(np.int64)
            last = np.floor((centre + reach - low) / size).astype(np.int64)
            spans.append((np.clip(first, 0, count - 1), np.clip(last, 0, count - 1)))
        (xa, xb), (ya, yb) = spans
        for dx in range(int((xb - xa).max()) + 1):
            for dy in range(int((yb - ya).max()) + 1):
                ok = (xa + dx <= xb) & (ya + dy <= yb)
                cells[ya[ok] + dy, xa[ok] + dx] = True
        return cells


def main(argv):
    try:
        return draw(parse_arguments(argv))
    except Refusal as refusal:
        keptab.cli.error(PROG, str(refusal))
        return refusal.status


def draw(args):
    output = args.output or default_output(args.table)
    fmt = output_format(output)
    inputs = [args.table, args.elements or keptab.bodies.default_elements_path(args.table)]
    try:
        keptab.files.check_output(output, inputs)
    except keptab.files.FileError as error:
        fail(str(error))
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as pyplot
    if args.title is not None:
        check_title(args.title)
    try:
        reader, found, kept = read_run(args)
    except keptab.table.TableError as error:
        fail(str(error))
    runs = len(reader.run_starts)
    if not kept:
        if args.first_day is None and args.last_day is None:
            fail("%s holds no row to draw" % args.table)
        fail("%s holds no row in the days asked for" % args.table)
    if args.run is not None and args.run > runs:
        fail("%s holds %d run%s; there is no run %d"
             % (args.table, runs, "" if runs == 1 else "s", args.run))
    run = args.run if found is None else found.run
    if found is None or not found.rows:
        fail("run %d of %s has no row in the days asked for" % (run, args.table))
    note = reader.runs_note(args.table)
    if found.readable is None:
        fail("run %d of %s has no readable day (the day field holds asterisks or "
             "not-a-number text on every row): nothing can be drawn against the date%s"
             % (run, args.table, "; --run N picks another run" if runs > 1 else ""))
    if note:
        print("%s: %s; drawing run %d (--run N picks another)" % (PROG, note, run),
              file=sys.stderr)
    warning = keptab.table.skip_warning(found.skipped)
    if warning:
        print("%s: %s" % (PROG, warning), file=sys.stderr)
    span = (found.readable[0], found.last_day)
    if args.label_every:
        asked = int((span[1] - span[0]) / args.label_every)
        if asked > MOST_TRACK_LABELS:
            fail("--label-every %g asks for %d dates on the track; at most %d fit: give at "
                 "least %g days" % (args.label_every, asked, MOST_TRACK_LABELS,
                                    math.ceil((span[1] - span[0]) / MOST_TRACK_LABELS)),
                 status=2)

    def warn(text):
        keptab.cli.warn(PROG, text)

    bodies = run_bodies(args, reader, run, warn)
    params = magnitude_params(args, bodies)
    shortfall = kepler_shortfall(bodies)
    view = HeldView(found) if found.long is None else LongView(args, found)
    view.magnitude(params, bodies, shortfall)

    picture = Picture(pyplot, view.has_magnitude)
    picture.inputs = inputs
    events = run_events(picture, view)
    track_xy = view.draw_sky(picture, events, args.label_every)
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
    if view.has_magnitude:
        panel = draw_against_day(picture, "magnitude", span,
                                 ((view.curve("magnitude"), "apparent magnitude"),),
                                 "magnitude", "Apparent magnitude (brighter up)")
        panel.invert_yaxis()
    shaded = picture.shaded_days = shade(picture, shortfall, view.days_inside)
    mark_events(picture, span, events, track_xy, view.value_at, view.has_magnitude)

    title = args.title if args.title is not None else \
        default_title(args.table, span, found.drawable, run, runs, bodies)
    if shaded and args.title is None:
        _, _, worst, seen_from = shortfall
        title += "\nshaded: %d day%s where keptab's fixed-step Kepler solution is off by " \
                 "more than 1″ as seen from %s%s:\na converged solver is needed there" % (
                     shaded, "" if shaded == 1 else "s", seen_from,
                     " (up to %s)" % arc_text(worst) if worst is not None else "")
    picture.figure.suptitle(title)

    try:
        place_and_save(picture, args, output, fmt, title)
    except (ValueError, OverflowError, RuntimeError, MemoryError) as error:
        fail("cannot draw %s: %s" % (output, one_line(error)))
    return 0


def place_and_save(picture, args, output, fmt, title):
    figure = picture.figure
    markers = draw_markers(picture)
    place_legends(picture)
    # Fix the layout, then place the labels against the final positions.
    figure.draw_without_rendering()
    figure.set_layout_engine("none")
    renderer = figure.canvas.get_renderer()
    picture.placed = {}
    place_labels(picture, renderer, markers)
    layout = os.environ.get("KEPTAB_PLOT_LAYOUT")
    if layout:
        # Measured on the screen renderer, before a vector format's own
        # drawing leaves its marks in the artists' cached extents.
        figure.draw_without_rendering()
        write_layout(picture, layout)
    write_picture(figure, output, fmt, args.dpi, title, picture.inputs)


def write_layout(picture, path):
    """Writes where the labels, markers, legends and frames ended up, in
    pixels of the figure at its own resolution, for checking the layout."""
    figure = picture.figure
    renderer = figure.canvas.get_renderer()

    def box(artist):
        b = artist.get_window_extent(renderer)
        return [b.x0, b.y0, b.x1, b.y1]

    panels = dict(picture.panels)
    if picture.inset is not None:
        panels["inset"] = picture.inset
    layout = {"title": figure._suptitle.get_text(), "shaded_days": picture.shaded_days,
              "panels": {}}
    for name, axes in panels.items():
        legend = axes.get_legend()
        entry = {"frame": box(axes.patch), "legend": box(legend) if legend else None,
                 "labels": [], "markers": [], "curves": [],
                 "notes": list(picture.notes.get(axes, []))}
        for label in picture.placed.get(axes, []):
            entry["labels"].append({"text": label.get_text(), "box": box(label.get_bbox_patch())
                                    if label.get_bbox_patch() else box(label),
                                    "dates": getattr(label, "keptab_dates", [])})
        for line in axes.get_lines():
            if line.get_linestyle() == "None" and len(line.get_xdata()) == 1:
                x, y = axes.transData.transform((line.get_xdata()[0], line.get_ydata()[0]))
                event = getattr(line, "keptab_event", None)
                entry["markers"].append({"family": getattr(line, "keptab_family", None),
                                         "date": getattr(line, "keptab_date", None),
                                         "time": keptab.dates.iso_date(event.jd_tt)
                                         if event is not None else None,
                                         "event": event.label if event is not None else None,
                                         "x": float(line.get_xdata()[0]),
                                         "xy": [x, y],
                                         "size": line.get_markersize() * figure.dpi / 72.0})
        for line in axes.get_lines():
            if line.get_linestyle() != "None" and not line.get_label().startswith("_"):
                y = np.asarray(line.get_ydata(), dtype=float)
                entry["curves"].append({"label": line.get_label(), "points": len(y),
                                        "least": float(np.nanmin(y)) if len(y) else None,
                                        "greatest": float(np.nanmax(y)) if len(y) else None})
        layout["panels"][name] = entry
    with open(path, "w") as stream:
        json.dump(layout, stream)

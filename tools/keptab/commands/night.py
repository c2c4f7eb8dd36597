"""keptab-night: when the observed body of a keptab run rises, transits and
sets for a site on the Earth, and when in the night it can be seen.

For each day of the table's last run (the one its element file
describes; the observer must be the Earth: keptab-elements --observer
earth), on the site's local date: the first rising, transit and setting,
the dark of the night that follows, the part of it when the body stands
above an altitude, and its best moment. A listing (a line a night), the
same as CSV, a CSV of the topocentric altitude and azimuth row by row,
and a visibility chart. The arithmetic is in keptab.site, keptab.rise_set
and keptab.darkness; the chart in keptab.visibility_chart.
"""

import argparse
import importlib
import math
import os
import sys

import numpy as np

import keptab.bodies
import keptab.cli
import keptab.commands.csv
import keptab.darkness
import keptab.dates
import keptab.files
import keptab.observed_place
import keptab.rise_set
import keptab.site
import keptab.table

PROG = "keptab-night"

NIGHT_HEADER = (
    "date", "rise_ut", "rise_local", "rise_az_deg", "transit_ut", "transit_local",
    "transit_alt_refracted_deg", "set_ut", "set_local", "set_az_deg", "up",
    "dark_from_ut", "dark_from_local", "dark_to_ut", "dark_to_local", "dark_hours",
    "seen_from_ut", "seen_from_local", "seen_to_ut", "seen_to_local", "seen_hours",
    "best_ut", "best_local", "best_alt_refracted_deg", "best_az_deg")
ROW_HEADER = ("day", "ut", "local", "alt_airless_deg", "alt_refracted_deg", "az_deg",
              "ra_topocentric_h", "dec_topocentric_deg", "distance_au")
UP_WORDS = {1: "always up", 0: "rises and sets", -1: "never up"}


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="For a site on the Earth, the rising, transit and setting of the "
                    "observed body of the table's last run on every day of it, and when "
                    "it can be seen in the dark of each night: a line a night, or CSV, or "
                    "a visibility chart. The run's observer must be the Earth "
                    "(keptab-elements --observer earth).",
        epilog="Times are UT (skyfield's Delta T from TT) and, in the listing, the local "
               "time of the site's longitude zone: UT plus its longitude / 15 degrees, "
               "rounded to the hour. Exit status 0 on success, 1 when the table or its "
               "element file cannot be read or does not suit, or the output cannot be "
               "written, 2 for a wrong option.")
    parser.add_argument("table", nargs="?", default="NOVU.DAT", metavar="TABLE",
                        help="the table to read (default: NOVU.DAT)")
    parser.add_argument("--site", required=True, metavar="LAT,LON[,HEIGHT_M]",
                        help="the site: geodetic latitude in degrees north (south negative), "
                             "longitude in degrees east (west negative), height in metres "
                             "above the WGS84 ellipsoid (default 0)")
    parser.add_argument("--elements", metavar="FILE",
                        help="the element file of the table's last run (default: datos.dat "
                             "beside the table)")
    what = parser.add_mutually_exclusive_group()
    what.add_argument("--csv", action="store_true",
                      help="write the nightly listing as CSV, a row a night")
    what.add_argument("--rows", action="store_true",
                      help="write CSV of the topocentric place at every row of the run "
                           "(or every --step minutes)")
    parser.add_argument("--step", type=positive, metavar="MINUTES",
                        help="with --rows: the place every MINUTES from the run's first day "
                             "to its last, not at the rows")
    parser.add_argument("--chart", metavar="FILE.png",
                        help="draw the visibility chart of the run into FILE.png (then the "
                             "listing is written only with -o, --csv or --rows)")
    parser.add_argument("--horizon", type=number, default=-34.0 / 60.0, metavar="DEG",
                        help="the airless altitude of the body's centre at rising and "
                             "setting (default -0.5667: 34' of refraction, the almanacs' "
                             "horizon for a planet)")
    parser.add_argument("--twilight", choices=("astronomical", "nautical", "civil"),
                        default="astronomical",
                        help="the dark: the Sun's centre below -18 (astronomical, the "
                             "default), -12 (nautical) or -6 (civil) degrees")
    parser.add_argument("--altitude", type=number, default=10.0, metavar="DEG",
                        help="the body is seen when above DEG (airless) in the dark "
                             "(default 10)")
    parser.add_argument("--pressure", type=number, default=1010.0, metavar="HPA",
                        help="the air pressure for the refracted altitudes (default 1010; "
                             "0 for none)")
    parser.add_argument("--temperature", type=number, default=10.0, metavar="C",
                        help="the air temperature for the refracted altitudes (default 10)")
    parser.add_argument("-o", "--output", metavar="FILE",
                        help="write to FILE instead of standard output")
    args = parser.parse_args(keptab.cli.attached_values(
        argv, ("--site", "--horizon", "--altitude", "--temperature")))
    if args.step is not None and not args.rows:
        parser.error("--step goes with --rows")
    return args


def number(text):
    value = keptab.cli.decimal_number(text)
    if value is None:
        raise argparse.ArgumentTypeError("not a number: %r" % text)
    return value


def positive(text):
    value = number(text)
    if not value > 0:
        raise argparse.ArgumentTypeError("not a positive number: %r" % text)
    return value


class RunError(Exception):
    """The table's run cannot be used here: one line says why."""


def read_run(table_path, elements_path):
    """The Bodies of the table's last run and its RunDays (TT), from one
    pass through the table that checks every field, as keptab.table's
    summary checks them."""
    reader = keptab.table.TableReader(table_path, columns=("day",),
                                      checked=keptab.table.NAMES)
    days = RunDays()
    try:
        for block in reader.blocks():
            days.add(block.column("day"), block.runs)
    except keptab.table.TableError as error:
        raise RunError(str(error))
    bodies, run, note = keptab.bodies.described_run(table_path, elements_path, reader)
    if bodies is None:
        raise RunError(note or "the table's last run has no element file that names its "
                               "bodies (keptab-elements writes datos.dat beside the table)")
    if not keptab.observed_place.is_barycentre(bodies.observer):
        raise RunError("the run's observer is %s, not the Earth: keptab-night needs a run of "
                       "keptab-elements --observer earth" % (bodies.observer.name or "unnamed"))
    if days.run != run or not len(days):
        raise RunError("the table's last run holds no day")
    return bodies, days


def run_days(table_path, elements_path):
    """The Bodies of the table's last run and its days (TT), at once."""
    bodies, days = read_run(table_path, elements_path)
    return bodies, days.all()


class RunDays:
    """The readable days of the last run of a table read block by block,
    held as stretches of days one whole day apart (a keptab run is one
    such stretch, or a few where its days cross a power of two): the
    days of any number of lines in a few numbers.

    add(days, runs) takes a block's days and run numbers; len() counts
    the days; blocks(size) yields them size at a time, and all() at once,
    each day the table's own number."""

    def __init__(self):
        self.run = None
        self._starts, self._counts = [], []

    def add(self, days, runs):
        if not len(runs):
            return
        last = int(runs.max())
        if last != self.run:
            self.run, self._starts, self._counts = last, [], []
        days = days[(runs == last) & np.isfinite(days)]
        if len(days) and self._starts:
            # The block's first days may go on with the last stretch.
            start, count = self._starts[-1][-1], self._counts[-1][-1]
            follow = start + (count + np.arange(len(days), dtype=np.float64))
            taken = int(np.cumprod(follow == days, dtype=bool).sum())
            self._counts[-1][-1] += taken
            days = days[taken:]
        if len(days):
            starts, counts = _stretches(days)
            self._starts.append(starts)
            self._counts.append(counts)

    def __len__(self):
        return int(sum(counts.sum() for counts in self._counts))

    def first_and_last(self):
        last = self._starts[-1][-1] + np.float64(self._counts[-1][-1] - 1)
        return float(self._starts[0][0]), float(last)

    def blocks(self, size):
        """The days, size at a time (the last block fewer)."""
        held, count = [], 0
        for starts, counts in zip(self._starts, self._counts):
            for start, total in zip(starts.tolist(), counts.tolist()):
                done = 0
                while done < total:
                    taken = min(total - done, size - count)
                    held.append(start + np.arange(done, done + taken, dtype=np.float64))
                    done += taken
                    count += taken
                    if count == size:
                        yield np.concatenate(held)
                        held, count = [], 0
        if held:
            yield np.concatenate(held)

    def all(self):
        return next(self.blocks(max(len(self), 1)), np.zeros(0))


def _stretches(days):
    """The first days and the lengths of the stretches of days that are
    each their stretch's first plus a whole number (as blocks() makes
    them again)."""
    n = len(days)
    cut = np.flatnonzero(days[1:] != days[:-1] + 1.0) + 1
    while True:
        begin = np.concatenate([[0], cut])
        counts = np.diff(np.append(begin, n))
        which = np.repeat(np.arange(len(begin)), counts)
        offsets = (np.arange(n) - begin[which]).astype(np.float64)
        wrong = np.flatnonzero(days[begin][which] + offsets != days)
        if not len(wrong):
            return days[begin], counts
        # Where a sum rounds otherwise (across a power of two), a stretch starts.
        cut = np.union1d(cut, wrong)


def sky_span(days, site, events=True):
    """The first and last TT day that a Night of the days (sorted) needs
    its Sky to cover."""
    zone = site.zone_hours / 24.0
    first = math.floor(days[0] + 0.5) - 0.5 - zone - 1.0
    last = math.floor(days[-1] + 0.5) - 0.5 - zone + 2.0
    if not events:
        first, last = min(first, days[0] - 1.0), max(last, days[-1] + 1.0)
    return first - 2.0, last + 3.0


class Night:
    """Everything the outputs need, worked out for some of the run's days
    (with events=False only the body's track, for the rows).

    Every value of a day is worked out from grids of nodes at fixed days
    and from the transits and crossings around it alone (keptab.site,
    keptab.rise_set): the Night of a block of the run's days gives each of
    them the bytes that the Night of the whole run gives it."""

    def __init__(self, bodies, days, site, args, places=None, events=True, sky=None):
        self.site, self.args = site, args
        self.name = bodies.observed.name or "the observed body"
        zone = site.zone_hours / 24.0
        # The site's local dates: those of the table's days.
        self.dates = np.floor(days + 0.5) - 0.5
        self.table_days = days
        first, last = self.dates[0] - zone - 1.0, self.dates[-1] - zone + 2.0
        if sky is None:
            sky = keptab.site.Sky(bodies, *sky_span(days, site, events), places)
        self.sky = sky
        clock = self.sky.clock
        self.clock = clock
        self.track = keptab.site.Track(site, clock, self.sky.body)
        self.sun = keptab.site.Track(site, clock, self.sky.sun)
        self._date_texts = None
        if not events:
            return
        culm = keptab.rise_set.culminations(self.track, first, last)
        sun_culm = keptab.rise_set.culminations(self.sun, first, last)
        self.horizon = keptab.rise_set.Band(self.track, args.horizon, culm)
        self.high = keptab.rise_set.Band(self.track, args.altitude, culm)
        self.twilight_deg = keptab.darkness.TWILIGHTS[args.twilight]
        self.dark_band = keptab.rise_set.Band(self.sun, self.twilight_deg, sun_culm)
        starts = clock.tt_of_ut(self.dates - zone)
        ends = clock.tt_of_ut(self.dates + 1.0 - zone)
        self.day = keptab.rise_set.daily(self.horizon, starts, ends)
        noons = clock.tt_of_ut(self.dates + 0.5 - zone)
        next_noons = clock.tt_of_ut(self.dates + 1.5 - zone)
        self.nights = keptab.darkness.nights(self.dark_band, self.high, noons, next_noons)

    def date_texts(self):
        """The DateTexts of the run's local dates, a day either side."""
        if self._date_texts is None:
            first = int(math.floor(self.dates[0] + 0.5)) - 2
            self._date_texts = DateTexts(first, int(self.dates[-1] - self.dates[0]) + 5)
        return self._date_texts

    def refracted(self, alt):
        if not self.args.pressure > 0:
            return alt
        return alt + keptab.site.refraction_deg(alt, self.args.pressure, self.args.temperature)

    def ut(self, tt):
        return tt - self.clock.delta_t(tt)


# --- text ----------------------------------------------------------------

def iso_seconds(jd, dates=None):
    """ISO 8601 date and time to the second of each JD, as CSV cells
    ((n, width) bytes and their mask; nothing where NaN). dates, a
    DateTexts, gives the dates' text from its days where it holds them."""
    jd = np.asarray(jd, dtype=np.float64)
    good = np.isfinite(jd)
    seconds = np.round((np.where(good, jd, 0.0) + 0.5) * 86400.0).astype(np.int64)
    day, of_day = np.divmod(seconds, 86400)
    found = dates.texts(day, good) if dates is not None else None
    if found is None:
        found = keptab.dates.iso_date_bytes(np.where(good, day - 0.5, np.nan))
    date, date_keep = found
    text = np.empty((len(jd), DATE_BYTES + 8), np.uint8)
    text[:, :DATE_BYTES] = date[:, :DATE_BYTES]
    text[:, DATE_BYTES:] = _time_table().take(of_day, axis=0)
    keep = np.empty(text.shape, bool)
    keep[:, :DATE_BYTES] = date_keep[:, :DATE_BYTES]
    keep[:, DATE_BYTES:] = True
    keep &= good[:, None]
    return text, keep


# The bytes of keptab.dates.iso_date_bytes up to its "T".
DATE_BYTES = 16
_time_tables = []


def _time_table():
    """HH:MM:SS of every second of the day, an (86400, 8) byte matrix."""
    if not _time_tables:
        hour, rest = np.divmod(np.arange(86400), 3600)
        minute, second = np.divmod(rest, 60)
        columns = []
        for value in (hour, minute, second):
            columns += [value // 10 + 48, value % 10 + 48, np.full(86400, ord(":"))]
        _time_tables.append(np.stack(columns[:-1], axis=1).astype(np.uint8))
    return _time_tables[0]


class DateTexts:
    """keptab.dates.iso_date_bytes of the days from day number first (the
    JD at that day's noon) for count days: the text of each day worked
    out once."""

    def __init__(self, first, count):
        self.first = int(first)
        self.text, self.keep = keptab.dates.iso_date_bytes(
            np.arange(self.first, self.first + int(count), dtype=np.float64) - 0.5)
        self.count = len(self.text)

    def texts(self, day, good):
        """(text, keep) of the day numbers where good; None when a day is
        not held."""
        index = np.where(good, day - self.first, 0)
        if len(index) and not (index.min() >= 0 and index.max() < self.count):
            return None
        return self.text.take(index, axis=0), self.keep.take(index, axis=0)


def number_cell(values, decimals):
    return keptab.observed_place.fixed_point(values, decimals)


def word_cell(words):
    return keptab.commands.csv.text_cell(np.asarray(words, dtype="S"))


# The days (or rows) worked out and written at a time: the memory of a
# block (some 40 MB), whatever the length of the run.
NIGHT_BLOCK = 8192
# The days (or rows) that a Sky covers, two blocks: its own costs (some 4
# ms a call) shared by them. WORKERS threads (keptab.background) work out
# a Sky and its blocks each: two make a run of 10^5 days 1.3 times as
# fast as one, a third adds nothing.
SKY_DAYS = 2 * NIGHT_BLOCK
WORKERS = 2


def csv_header(header):
    return (",".join(header) + "\n").encode("ascii")


def csv_block(cells):
    """The CSV rows of cells ((n, width) bytes and the mask of those kept
    each): keptab.commands.csv.csv_rows' bytes, the cells laid side by
    side once, the bytes not kept made NUL (no cell holds one) and taken
    out of the text at once."""
    count = len(cells[0][0])
    row = np.empty((count, sum(text.shape[1] + 1 for text, _ in cells)), np.uint8)
    at = 0
    for index, (text, keep) in enumerate(cells):
        width = text.shape[1]
        np.multiply(text, keep, out=row[:, at:at + width])
        row[:, at + width] = ord("\n" if index == len(cells) - 1 else ",")
        at += width + 1
    return row.tobytes().translate(None, b"\0")


def night_columns(night):
    """The CSV cells of NIGHT_HEADER for the nights."""
    zone = night.site.zone_hours / 24.0
    d, n = night.day, night.nights

    def times(tt):
        ut = night.ut(tt)
        cells = iso_seconds(ut, night.date_texts())
        # In the zone of UT the local time is UT's, bit for bit.
        return [cells, cells if zone == 0.0 else iso_seconds(ut + zone, night.date_texts())]

    date_text, date_keep = keptab.dates.iso_date_bytes(night.dates)
    date_keep = date_keep.copy()
    date_keep[:, 15:] = False  # the date alone
    cells = [(date_text, date_keep)]
    cells += times(d.rise) + [number_cell(d.rise_az, 3)]
    cells += times(d.transit) + [number_cell(night.refracted(d.transit_alt), 3)]
    cells += times(d.set) + [number_cell(d.set_az, 3)]
    cells.append(word_cell(np.array([UP_WORDS[1], UP_WORDS[0], UP_WORDS[-1]])[1 - d.state]))
    cells += times(n.dark_from) + times(n.dark_to) + [number_cell(
        (n.dark_to - n.dark_from) * 24.0, 3)]
    cells += times(n.seen_from) + times(n.seen_to) + [number_cell(n.seen_days * 24.0, 3)]
    cells += times(n.best) + [number_cell(night.refracted(n.best_alt), 3),
                              number_cell(n.best_az, 3)]
    return cells


def row_columns(night, instants):
    ra, dec, distance = night.track.topocentric(instants)
    alt, az = night.track.alt_az(instants)
    zone = night.site.zone_hours / 24.0
    ut = night.ut(instants)
    cells = iso_seconds(ut, night.date_texts())
    return [number_cell(instants, 6), cells,
            cells if zone == 0.0 else iso_seconds(ut + zone, night.date_texts()),
            number_cell(alt, 6), number_cell(night.refracted(alt), 6), number_cell(az, 6),
            number_cell(ra, 6), number_cell(dec, 6), number_cell(distance, 6)]


_clock_table = []


def _clock_texts(minutes):
    """HH:MM of minutes of the day, "--:--" where NaN, as an (n, 5) byte
    matrix; 24:00 where a time rounds up to midnight."""
    if not _clock_table:
        hour, minute = np.divmod(np.arange(1441), 60)
        table = np.stack([hour // 10 + 48, hour % 10 + 48, np.full(1441, 58),
                          minute // 10 + 48, minute % 10 + 48], axis=1).astype(np.uint8)
        _clock_table.append(np.vstack([table, np.frombuffer(b"  -- ", np.uint8)]))
    good = np.isfinite(minutes)
    return _clock_table[0].take(np.where(good, minutes, 1441.0).astype(np.int64), axis=0)


def _right(values, decimals, width):
    """Fixed-width, right-justified numbers with the decimals (0 or more;
    rounded as keptab.observed_place.fixed_point rounds, and for none the
    value rounded first, as numpy.round rounds); "--" where NaN, the left
    end cut where a number is wider."""
    values = np.asarray(values, dtype=np.float64)
    good = np.isfinite(values)
    v = np.where(good, values, 0.0)
    if decimals == 0:
        v = np.round(v)
    units = np.rint(np.abs(v) * 10 ** decimals).astype(np.int64)
    negative = (v < 0.0) & (units > 0)
    out = np.full((len(values), width), ord(" "), np.uint8)
    column = width - 1
    for _ in range(decimals):
        out[:, column] = units % 10 + 48
        units //= 10
        column -= 1
    if decimals:
        out[:, column] = ord(".")
        column -= 1
    # The units' digit always, then the digits while any is left; the
    # sign before the first.
    shown = np.ones(len(values), bool)
    sign_at = np.full(len(values), column)
    for at in range(column, -1, -1):
        out[shown, at] = (units % 10 + 48)[shown]
        units //= 10
        sign_at[shown] = at - 1
        shown = units > 0
    place = negative & (sign_at >= 0)
    out[place, sign_at[place]] = ord("-")
    out[~good] = np.frombuffer(b" " * (width - 2) + b"--", np.uint8)
    return out


def listing_lines(night):
    """The nightly listing's lines, a line a night."""
    site, args = night.site, night.args
    zone = site.zone_hours / 24.0
    d, n = night.day, night.nights
    count = len(night.dates)

    def local(tt):
        # The minute of the local day, rounded: 23:59:40 shows as 24:00.
        day = night.ut(tt) + zone + 0.5
        return _clock_texts(np.round((day - np.floor(day)) * 1440.0))

    space = np.full((count, 1), ord(" "), np.uint8)
    spaces = lambda k: np.full((count, k), ord(" "), np.uint8)
    date_text, _ = keptab.dates.iso_date_bytes(night.dates)
    # Four-digit years: the date's 10 bytes follow the sign and 4 unused digits.
    date = date_text[:, 5:15]
    rise = np.hstack([local(d.rise), space, _right(d.rise_az, 0, 3)])
    setting = np.hstack([local(d.set), space, _right(d.set_az, 0, 3)])
    for state, word in ((1, b"always up"), (-1, b"never up ")):
        rows = d.state == state
        rise[rows] = np.frombuffer(word, np.uint8)
        setting[rows] = np.frombuffer(b"       --", np.uint8)
    transit = np.hstack([local(d.transit), space, _right(night.refracted(d.transit_alt), 1, 5)])
    dark = np.hstack([local(n.dark_from), np.full((count, 1), ord("-"), np.uint8),
                      local(n.dark_to)])
    dark[~n.dark] = np.frombuffer(b"    no dark", np.uint8)
    seen_ok = np.isfinite(n.seen_from)
    seen = np.hstack([local(n.seen_from), np.full((count, 1), ord("-"), np.uint8),
                      local(n.seen_to)])
    seen[~seen_ok] = np.frombuffer(b"         --", np.uint8)
    hours = _right(np.where(n.dark, n.seen_days * 24.0, np.nan), 1, 4)
    best_alt = night.refracted(n.best_alt)
    best = np.hstack([local(n.best), space, _right(best_alt, 1, 5)])
    best[~(best_alt > args.altitude)] = np.frombuffer(b"         --", np.uint8)
    lines = np.hstack([date, spaces(2), rise, spaces(2), transit, spaces(2), setting, spaces(2),
                       dark, spaces(2), seen, space, hours, spaces(2), best,
                       np.full((count, 1), ord("\n"), np.uint8)])
    return lines.tobytes()


def listing_heading(name, site, args):
    """The nightly listing's heading."""
    heading = (
        "# %s seen from %s. Times: local, %s (the site's longitude zone); azimuths from "
        "north through east; altitudes refracted (%s).\n"
        "# Rising and setting: the centre at %.4f deg airless%s. Night: from the date's "
        "noon; dark: the Sun below %g deg (%s); seen: above %g deg in the dark.\n"
        "# %-10s  %-9s  %-11s  %-9s  %-11s  %-11s %4s  %-11s\n" % (
            name, site.label(), site.zone_label(),
            "%g hPa, %g C" % (args.pressure, args.temperature) if args.pressure > 0
            else "no air",
            args.horizon, " (34' of refraction)" if abs(args.horizon + 34.0 / 60.0) < 1e-9
            else "", keptab.darkness.TWILIGHTS[args.twilight], args.twilight, args.altitude,
            "date", "rise  az", "transit alt", "set   az", "dark", "seen", "h", "best   alt"))
    return heading.encode("ascii")


def error(message, status=1):
    keptab.cli.error(PROG, message)
    return status


def main(argv):
    args = parse_arguments(argv)
    try:
        site = keptab.site.parse_site(args.site)
    except keptab.site.SiteError as failure:
        return error("--site: %s" % failure, 2)
    for module, package in (("erfa", "python3-pyerfa"), ("skyfield", "python3-skyfield")):
        try:
            __import__(module)
        except ImportError:
            return error("%s is missing for %s (on Debian: apt-get install %s)"
                         % (module, sys.executable or "python3", package))
    elements = args.elements or keptab.bodies.default_elements_path(args.table)
    try:
        keptab.table.open_check(args.table)
        bodies, days = read_run(args.table, args.elements)
        places = keptab.observed_place.Places(bodies)
        if args.chart:
            night = Night(bodies, days.all(), site, args, places)
            importlib.import_module("keptab.visibility_chart")
            keptab.files.replace_file(
                args.chart, lambda stream: keptab.visibility_chart.draw(night, stream),
                inputs=(args.table, elements))
            if not (args.output or args.csv or args.rows):
                return 0
            del night

        def write(stream):
            for piece in output_pieces(bodies, days, site, args, places):
                stream.write(piece)

        if args.output is None:
            write(sys.stdout.buffer)
            sys.stdout.buffer.flush()
        else:
            keptab.files.replace_file(args.output, write, inputs=(args.table, elements))
    except (keptab.table.TableError, keptab.files.FileError, RunError) as failure:
        return error(failure)
    return 0


def output_pieces(bodies, days, site, args, places):
    """The output's bytes, a block of NIGHT_BLOCK days or rows at a time;
    a Sky for SKY_DAYS of them, the Skies worked out by WORKERS threads
    (keptab.background), each with its blocks, and written in order."""
    import keptab.background
    if args.rows:
        yield csv_header(ROW_HEADER)

        def pieces(chunk):
            sky = keptab.site.Sky(bodies, *sky_span(chunk, site, False), places)
            return [csv_block(row_columns(Night(bodies, instants, site, args, places,
                                                events=False, sky=sky), instants))
                    for instants in _blocks(chunk)]
        chunks = row_instants(days, args.step)
    else:
        name = bodies.observed.name or "the observed body"
        yield csv_header(NIGHT_HEADER) if args.csv else listing_heading(name, site, args)

        def pieces(chunk):
            sky = keptab.site.Sky(bodies, *sky_span(chunk, site), places)
            nights = (Night(bodies, block, site, args, places, sky=sky)
                      for block in _blocks(chunk))
            return [csv_block(night_columns(night)) if args.csv else listing_lines(night)
                    for night in nights]
        chunks = days.blocks(SKY_DAYS)
    with keptab.background.workers(min(WORKERS, len(os.sched_getaffinity(0)))) as workers:
        for done in keptab.background.in_order(workers, pieces, chunks, WORKERS + 1):
            yield from done


def _blocks(chunk):
    return (chunk[start:start + NIGHT_BLOCK] for start in range(0, len(chunk), NIGHT_BLOCK))


def row_instants(days, step_minutes):
    """The instants of the rows, SKY_DAYS at a time: the run's days, or
    every step_minutes from its first day to its last."""
    if not step_minutes:
        yield from days.blocks(SKY_DAYS)
        return
    step = step_minutes / 1440.0
    first, last = days.first_and_last()
    count = int((last - first) / step + 1e-9) + 1
    for start in range(0, count, SKY_DAYS):
        yield first + step * np.arange(start, min(start + SKY_DAYS, count))

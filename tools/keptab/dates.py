"""Julian Dates and calendar dates for keptab's tools.

The calendar is the Gregorian from 1582-10-15 on and the Julian before it,
with astronomical year numbering (year 0 is 1 BC, year -1 is 2 BC). Days
run from noon to noon in the Julian Date (JD 2451545.0 is 2000-01-01T12:00)
and the Modified Julian Date is JD - 2400000.5. No time scale is implied:
a date is on the scale of the days it converts (TT for keptab's elements).

    parse_day("2025-10-02")        -> 2460950.5
    parse_day("2025-10-02T06:00")  -> 2460950.75
    parse_day("2460950.5")         -> 2460950.5
    parse_day("MJD60950")          -> 2460950.5
    iso_date(2451545.0)            -> "2000-01-01T12:00"
    iso_day(2451545.0)             -> "2000-01-01"
"""

import math
import re

MJD_ZERO = 2400000.5
# JD of 1582-10-15T00:00, the first day of the Gregorian calendar.
GREGORIAN_START = 2299160.5
_GREGORIAN_DAY_NUMBER = 2299161  # its day number (the JD at its noon)

# Whole cycles that bring any day number to a positive one: 400 Gregorian
# years and 4 Julian years.
_GREGORIAN_CYCLE_DAYS, _GREGORIAN_CYCLE_YEARS = 146097, 400
_JULIAN_CYCLE_DAYS, _JULIAN_CYCLE_YEARS = 1461, 4

# Days further from JD 0 than this (27 million years) have no date here:
# the arithmetic to the minute would lose its precision and then overflow.
LARGEST_DAY = 1e10

_MONTH_DAYS = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)

# Years of up to eight digits: every day within LARGEST_DAY has one.
_DATE = re.compile(
    r"([+-]?\d{1,8})-(\d{1,2})-(\d{1,2})"
    r"(?:[T ](\d{1,2}):(\d{2})(?::(\d{2}(?:\.\d*)?))?)?$")


def number_pattern(exponent_letters="eE"):
    """The regular expression of a plain decimal number, the one syntax of
    numbers in the tools' inputs: a sign, digits with an optional point, an
    optional exponent written with one of exponent_letters (some element
    texts write 1.5D-02)."""
    return r"[+-]?(?:\d+\.?\d*|\.\d+)(?:[%s][+-]?\d+)?" % exponent_letters


NUMBER = number_pattern()
_JD = re.compile(r"(?:JD)?(%s)$" % NUMBER, re.IGNORECASE)
_MJD = re.compile(r"MJD(%s)$" % NUMBER, re.IGNORECASE)


class DateError(ValueError):
    """A text that is not a day or a date, or a date that does not exist."""


def _is_leap(year, gregorian):
    if gregorian:
        return year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
    return year % 4 == 0


def _day_number_of(year, month, day, gregorian):
    """Day number (the JD at that day's noon) of a date in one calendar."""
    shift = 0
    cycle_days, cycle_years = ((_GREGORIAN_CYCLE_DAYS, _GREGORIAN_CYCLE_YEARS) if gregorian
                               else (_JULIAN_CYCLE_DAYS, _JULIAN_CYCLE_YEARS))
    if year < 0:
        cycles = -year // cycle_years + 1
        year += cycles * cycle_years
        shift = cycles * cycle_days
    y, m = (year - 1, month + 12) if month <= 2 else (year, month)
    b = 0
    if gregorian:
        a = y // 100
        b = 2 - a + a // 4
    return ((1461 * (y + 4716)) // 4 + (306001 * (m + 1)) // 10000 + day + b - 1524 - shift)


def _date_of(day_number):
    """(year, month, day) of a day number, in the calendar in force then."""
    shift_years = 0
    gregorian = day_number >= _GREGORIAN_DAY_NUMBER
    cycle_days, cycle_years = ((_GREGORIAN_CYCLE_DAYS, _GREGORIAN_CYCLE_YEARS) if gregorian
                               else (_JULIAN_CYCLE_DAYS, _JULIAN_CYCLE_YEARS))
    if day_number < cycle_days:
        cycles = (cycle_days - day_number) // cycle_days + 1
        day_number += cycles * cycle_days
        shift_years = cycles * cycle_years
    a = day_number
    if gregorian:
        alpha = (4 * day_number - 7468865) // 146097  # floor((Z - 1867216.25)/36524.25)
        a = day_number + 1 + alpha - alpha // 4
    b = a + 1524
    c = (20 * b - 2442) // 7305  # floor((B - 122.1)/365.25)
    d = (1461 * c) // 4
    e = (10000 * (b - d)) // 306001
    day = b - d - (306001 * e) // 10000
    month = e - 1 if e < 14 else e - 13
    year = c - 4716 if month > 2 else c - 4715
    return year - shift_years, month, day


def calendar_to_jd(year, month, day, hour=0, minute=0, second=0.0):
    """JD of a calendar date and time; DateError for a date that is not one."""
    if not 1 <= month <= 12:
        raise DateError("month %d is not 1 to 12" % month)
    gregorian = (year, month, day) >= (1582, 10, 15)
    if not gregorian and (year, month, day) > (1582, 10, 4):
        raise DateError("%04d-%02d-%02d is not a date: 1582-10-04 (Julian) was followed by "
                        "1582-10-15 (Gregorian)" % (year, month, day))
    length = _MONTH_DAYS[month - 1] + (1 if month == 2 and _is_leap(year, gregorian) else 0)
    if not 1 <= day <= length:
        raise DateError("day %d is not in month %d of year %d" % (day, month, year))
    if not (0 <= hour < 24 and 0 <= minute < 60 and 0 <= second < 60):
        raise DateError("%02d:%02d:%s is not a time of day" % (hour, minute, second))
    fraction = (hour + (minute + second / 60.0) / 60.0) / 24.0
    return _day_number_of(year, month, day, gregorian) - 0.5 + fraction


def jd_to_calendar(jd):
    """(year, month, day, hour, minute) of a JD, to the nearest minute."""
    if not math.isfinite(jd):
        raise DateError("%r is not a day" % jd)
    if abs(jd) > LARGEST_DAY:
        raise DateError("day %r is too far from any calendar date (beyond %g)"
                        % (jd, LARGEST_DAY))
    minutes = round((jd + 0.5) * 1440.0)
    day_number, minute_of_day = divmod(minutes, 1440)
    year, month, day = _date_of(day_number)
    return year, month, day, minute_of_day // 60, minute_of_day % 60


def _year_text(year):
    if 0 <= year <= 9999:
        return "%04d" % year
    return ("-%04d" if year < 0 else "+%04d") % abs(year)


def iso_date(jd, minutes=True):
    """ISO 8601 text of a JD: "2000-01-01T12:00", or the date alone."""
    year, month, day, hour, minute = jd_to_calendar(jd)
    text = "%s-%02d-%02d" % (_year_text(year), month, day)
    return text + ("T%02d:%02d" % (hour, minute) if minutes else "")


def parse_day(text):
    """JD of a day given as a calendar date, a JD or an MJD."""
    t = text.strip()
    match = _DATE.match(t)
    if match:
        year, month, day = (int(g) for g in match.group(1, 2, 3))
        hour = int(match.group(4) or 0)
        minute = int(match.group(5) or 0)
        second = float(match.group(6) or 0.0)
        jd = calendar_to_jd(year, month, day, hour, minute, second)
        # The date of a day within LARGEST_DAY may begin up to a day beyond.
        if not abs(jd) <= LARGEST_DAY + 1.0:
            raise DateError("%r is too far from any calendar date here (beyond JD %g)"
                            % (text, LARGEST_DAY))
        return jd
    match = _MJD.match(t) or _JD.match(t)
    if match:
        jd = float(match.group(1)) + (MJD_ZERO if match.re is _MJD else 0.0)
        if not abs(jd) <= LARGEST_DAY:
            raise DateError("%r is too far from any calendar date (beyond JD %g)"
                            % (text, LARGEST_DAY))
        return jd
    raise DateError("%r is not a day: give a date (2025-10-02, 2025-10-02T06:00), "
                    "a JD (2460950.5) or an MJD (MJD60950)" % text)


def iso_day(jd):
    """ISO 8601 date of a JD without the time of day: "2000-01-01"."""
    return iso_date(jd, minutes=False)


def iso_date_or_blank(jd):
    """iso_date of a JD, or "" for a day the table does not hold (None)."""
    return "" if jd is None else iso_date(jd)


def iso_date_or_note(jd):
    """iso_date of a JD, or "no calendar date" for a day that has none
    (not a number, or too far from any calendar)."""
    try:
        return iso_date(jd)
    except DateError:
        return "no calendar date"


def iso_date_bytes(jd):
    """iso_date of each day of a float64 array, as a byte matrix: returns
    (text, keep), both of shape (n, 21), where text[i][keep[i]] is the
    ASCII of iso_date(jd[i]). Days that are not finite, or beyond
    LARGEST_DAY, keep nothing."""
    import numpy as np
    jd = np.asarray(jd, np.float64)
    n = len(jd)
    usable = np.isfinite(jd) & (np.abs(jd) <= LARGEST_DAY)
    minutes = np.round((np.where(usable, jd, 0.0) + 0.5) * 1440.0).astype(np.int64)
    day_number, minute_of_day = np.divmod(minutes, 1440)
    gregorian = day_number >= _GREGORIAN_DAY_NUMBER
    cycle_days = np.where(gregorian, _GREGORIAN_CYCLE_DAYS, _JULIAN_CYCLE_DAYS)
    cycle_years = np.where(gregorian, _GREGORIAN_CYCLE_YEARS, _JULIAN_CYCLE_YEARS)
    cycles = np.where(day_number < cycle_days, (cycle_days - day_number) // cycle_days + 1, 0)
    z = day_number + cycles * cycle_days
    alpha = (4 * z - 7468865) // 146097
    a = np.where(gregorian, z + 1 + alpha - alpha // 4, z)
    b = a + 1524
    c = (20 * b - 2442) // 7305
    d = (1461 * c) // 4
    e = (10000 * (b - d)) // 306001
    day = b - d - (306001 * e) // 10000
    month = np.where(e < 14, e - 1, e - 13)
    year = np.where(month > 2, c - 4716, c - 4715) - cycles * cycle_years
    # The year: a sign and up to 8 digits, of which at least 4 are kept.
    digits = 10 ** np.arange(7, -1, -1, dtype=np.int64)
    magnitude = np.abs(year)
    year_digits = (magnitude[:, None] // digits) % 10
    length = np.maximum(4, np.floor(np.log10(np.maximum(magnitude, 1))).astype(np.int64) + 1)
    text = np.empty((n, 21), np.uint8)
    keep = np.ones((n, 21), bool)
    text[:, 0] = np.where(year < 0, ord("-"), ord("+"))
    keep[:, 0] = (year < 0) | (year > 9999)
    text[:, 1:9] = year_digits + 48
    keep[:, 1:9] = np.arange(8, 0, -1)[None, :] <= length[:, None]
    hour, minute = np.divmod(minute_of_day, 60)
    at = 9
    for separator, value in (("-", month), ("-", day), ("T", hour), (":", minute)):
        text[:, at] = ord(separator)
        text[:, at + 1] = value // 10 + 48
        text[:, at + 2] = value % 10 + 48
        at += 3
    keep &= usable[:, None]
    return text, keep

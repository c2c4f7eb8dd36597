"""The days of a run, as keptab steps them (src/ephem/days.h): the first
is (first_day - 1) + 1 and each next the one before plus 1, every addition
in binary64. The sums need not equal first_day + i: the tools step the
days here. No numpy: keptab-elements runs without it."""

import math


def days_after(day, count):
    """day stepped count days on, one day at a time, each addition of 1.0
    rounded in binary64 as keptab steps its days (src/ephem/days.h): the
    sums need not equal day + count. Runs of additions that stay exact
    (below the next power of two, or up to zero from below) are taken at
    once, so a run of 2^31 days steps in a few dozen additions."""
    while count > 0:
        if not math.isfinite(day):
            return day + 1.0
        step = 0
        if 1.0 <= day < 2.0 ** 53:
            step = math.ceil(2.0 ** math.frexp(day)[1] - day) - 1
        elif -(2.0 ** 53) < day <= -1.0:
            step = math.floor(-day)
        if step > 0:
            step = min(step, count)
            day += step
            count -= step
            continue
        after = day + 1.0
        if after == day:  # 2^54 and beyond: 1.0 is lost to rounding
            return day
        day = after
        count -= 1
    return day


def run_day(first_day, index):
    """The day of line index (from 0) of a run of first_day, as keptab
    steps it: (first_day - 1) + 1, then + 1 a line."""
    return days_after(first_day - 1.0, index + 1)

"""The ticks of the axes: round calendar dates on the panels drawn against
the date, round hours and minutes of right ascension on the sky track."""

import keptab.dates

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

"""The rows drawn of a curve held whole: per bucket of rows those of its
least and greatest values, so that no extreme the panel shows is lost."""

import numpy as np

# Points kept of a curve: two a bucket (its least and greatest values).
CURVE_POINTS = 2000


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


def curve_points(days, values):
    """(days, values) of the points drawn of one curve: its rows kept by
    extreme_rows."""
    rows = extreme_rows([values])
    return days[rows], values[rows]

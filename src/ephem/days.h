// The days of a run, as the run steps them: the first is (start_day - 1)
// + 1 and each next the one before plus 1, every addition in binary64. The
// sums need not equal start_day + i, so every reader of the run's days
// (the one-thread loop, the workers, keptab-check's scan) steps them here.
#pragma once

// The day before the run's first.
inline double day_before_first(double start_day) { return start_day - 1.0; }

// The day after day.
inline double next_day(double day) { return day + 1.0; }

// The day count days after day, stepped one day at a time.
inline double days_after(double day, long long count) {
  for (; count > 0; --count) day = next_day(day);
  return day;
}

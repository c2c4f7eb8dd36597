// How far keptab's fixed 100-step solution of Kepler's equation places a
// body from the exactly solved ellipse, over the days of a run: seen from
// the Sun, for one body, and seen from the observer, for the rows.
//
// The scans start threads; they touch no state a signal handler reads, and
// the one program that calls them installs no handler.
#pragma once

#include <cstdint>
#include <vector>

#include "ephem/angles.h"
#include "ephem/daily_step.h"
#include "ephem/types.h"

// converged_eccentric_anomaly: the root of E - e*sin(E) = M.
//
// Given:    e  eccentricity, 0 <= e < 1
//           M  mean anomaly, radians, reduced into [0, two_pi]
// Returned:    E, radians, to the last bits: Newton's method kept inside
//              the bracket [M - e, M + e] by bisection.
double converged_eccentric_anomaly(double e, double M);

// kepler_shortfall: the angle, radians, between the heliocentric
// directions of a body placed with kepler's 100th iterate and with the
// converged eccentric anomaly, for the same e and reduced M. Both true
// anomalies come from the same half-angle formula, so only the difference
// of the eccentric anomalies shows.
double kepler_shortfall(double e, double M);

// Below this eccentricity the shortfall stays under
// kepler_converged_bound for every mean anomaly (checked by the tests on a
// dense grid), so a run's days need not be scanned.
inline constexpr double kepler_converged_below = 0.8;
inline constexpr double kepler_converged_bound = 1e-4 / arcseconds_per_radian;  // 0.1 mas

// A span of consecutive days of a run, both included.
struct shortfall_span {
  double first_day, last_day;
};

struct shortfall_scan {
  bool scanned = false;      // false: e below kepler_converged_below, or no day
  long long days = 0;        // days scanned
  double largest = 0.0;      // radians; 0 when nothing was scanned
  double day_of_largest = 0.0;
  long long days_above = 0;  // days whose shortfall exceeds the threshold
  double first_day_above = 0.0, last_day_above = 0.0;
  std::vector<shortfall_span> spans;  // the days above, in day order, as spans
  bool spans_cut = false;             // more spans than the 10000 kept
};

// scan_shortfall: kepler_shortfall on every day of a run, the days and the
// mean anomaly those of the run itself (ephem/days.h, mean_anomaly in
// ephem/daily_step.h). 0 <= e < 1. Work is shared among the given number of
// threads.
shortfall_scan scan_shortfall(const orbit& b, double start_day, std::int32_t day_count,
                              double threshold, int threads);

// observed_shortfall: the angle, radians, at the observer between the
// observed body as keptab's row places it (both bodies on kepler's 100th
// iterate) and as the converged eccentric anomalies place it, both with the
// half-angle true anomaly, as kepler_shortfall takes it. Both e in [0, 1).
double observed_shortfall(const run_geometry& g, double day);

// scan_seen_from_observer: observed_shortfall on every day of a run, as
// scan_shortfall scans; not scanned when both e are below
// kepler_converged_below.
shortfall_scan scan_seen_from_observer(const run_geometry& g, double start_day,
                                       std::int32_t day_count, double threshold, int threads);

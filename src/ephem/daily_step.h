// The computation of one tabulated day, from the elements and the per-body
// constants. Pure functions: no I/O, no state.
#pragma once

#include <cstdint>

#include "ephem/days.h"
#include "ephem/mean_anomaly.h"
#include "ephem/rotate.h"
#include "ephem/types.h"

// radians_of: the body with its four angles (incl, argperi, node, m0) from
// degrees, as read, to radians, each as (pi*deg)/180.
orbit radians_of(const orbit_elements& b);

// Per-body constants, formed once per run.
struct body_constants {
  double n;  // mean motion, rad/day: (1 + mass)^0.5 * (gauss_k / a^1.5)
  double p;  // semi-latus rectum, AU: (1 - e*e)*a
  // The turns from the orbital plane to the ecliptic: by -argperi about z,
  // -incl about x, -node about z.
  rotation peri, incl, node;
};

// Where one body stands on one day.
struct body_place {
  double r;           // distance from the Sun, AU
  double hx, hy, hz;  // heliocentric ecliptic position, AU
};

// constants_of: body_constants for one body. A negative a, or a mass below
// -1, gives n not a number; an a of 0 gives an infinite n.
body_constants constants_of(const orbit& b);

// mean_anomaly: the body's mean anomaly on day, reduced into [0, two_pi]:
// (day - epoch)*n + m0, the one form the run and keptab-check's scan use.
inline double mean_anomaly(const orbit& b, const body_constants& k, double day) {
  return reduce_mean_anomaly((day - b.epoch) * k.n + b.m0);
}

// true_anomaly: nu in [0, two_pi] from the reduced mean anomaly M, the
// eccentric anomaly's distance r, p and e. The half of the orbit is decided
// by M (pi < M: second half). A circular orbit (e exactly 0) has nu = M.
double true_anomaly(double e, double p, double r, double M);

// place_of: the heliocentric position of a body on a given day.
body_place place_of(const orbit& b, const body_constants& k, double day);

// observe: the row for one day, the observed body seen from the observer.
// Every argument of an arcsine or arccosine is clamped to [-1, 1] first, so
// rounding just past +-1 gives the limiting angle; not a number stays so.
// Bodies at the same point (rho = 0) give not a number for every field that
// divides by rho. equator is the rotation by -obliquity.
ephem_row observe(double day, const body_place& observed, const body_place& observer,
                  const rotation& equator);

// Everything a day's row depends on besides the day: both bodies, their
// constants and the turn from ecliptic to equator.
struct run_geometry {
  orbit observed, observer;
  body_constants observed_k, observer_k;
  rotation equator;  // by -obliquity
};

// geometry_of: the run_geometry of a run as read (angles in degrees).
run_geometry geometry_of(const run_input& in);

// row_of_day: the row of one day, the observed body seen from the observer.
ephem_row row_of_day(const run_geometry& g, double day);

// rows_of_two_days: row_of_day for two days at once, their computations
// interleaved step by step (the four Kepler iterations stepped together, the
// calls of the mathematics library side by side); each row bit for bit what
// row_of_day gives for its day.
void rows_of_two_days(const run_geometry& g, double day1, double day2, ephem_row& row1,
                      ephem_row& row2);

// each_row: hands put the rows of the count days that follow day, in day
// order, two days at a time and the odd one last; day becomes the last
// day's. Each day is next_day of the one before (ephem/days.h).
template <typename Put>
void each_row(const run_geometry& g, double& day, std::int64_t count, Put&& put) {
  for (; count >= 2; count -= 2) {
    const double first = next_day(day);
    day = next_day(first);
    ephem_row row1, row2;
    rows_of_two_days(g, first, day, row1, row2);
    put(row1);
    put(row2);
  }
  if (count > 0) {
    day = next_day(day);
    put(row_of_day(g, day));
  }
}

// The daily arithmetic in its plain form: every step as the run is written,
// with no shortcut. The program's fast paths are tested and timed against it.
//
// Nothing here is taken from the program: the constants, the clamping, the
// conversion to degrees and the true anomaly are formed here again, so
// that a fault in any of the program's steps shows as a difference.
//
// kepler takes its 100 steps, the mean anomaly is reduced by the two loops
// (with the program's rules where they would never end), the rotations take
// their angle and call cos and sin each time. Like the program, every
// argument of asin/acos is clamped to [-1, 1] and a circular orbit has
// nu = M.
#pragma once

#include <vector>

#include "ephem/types.h"

namespace plain {

void kepler(const double& e, const double& m, double& ea);
void rotax(const double& x, const double& y, const double& z, const double& ang,
           double& xo, double& yo, double& zo);
void rotaz(const double& x, const double& y, const double& z, const double& ang,
           double& xo, double& yo, double& zo);

// "while two_pi < M: M -= two_pi", then "while M < 0: M += two_pi"; an
// infinite M gives not a number, |M| > 2^56 is reduced with fmod. The loops
// take about |M|/two_pi steps.
double reduce_mean_anomaly(double M);

struct body_motion {
  double n, p;
};
struct body_place {
  double r, hx, hy, hz;
};

// The body with incl, argperi, node and m0 from degrees to radians, (pi*v)/180.
orbit to_radians(const orbit_elements& b);
body_motion motion_of(const orbit& b);
body_place place_of(const orbit& b, const body_motion& mo, double day);
ephem_row observe(double day, const body_place& observed, const body_place& observer);

// Every row of a run, from the input as read (angles in degrees).
std::vector<ephem_row> daily_rows(const run_input& in);

}  // namespace plain

/*
 * Computes, one row per day, where one orbiting body appears as seen from another, by direct
 * formulas that tests can compare results with. Both orbits are first converted to radians and
 * given their daily motion, which stays fixed for the run. For each day the two bodies are then
 * placed in space independently, and the difference of their positions yields the angles,
 * distances and illuminated fraction. The order of the floating-point operations matters
 * throughout, because comparisons may be made bit by bit.
 */
#include "plain_ephem.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace plain {

namespace {

// The run's constants, formed here as the run defines them rather than
// taken from the program.
const double pi = 4.0 * std::atan(1.0);
const double two_pi = pi + pi;
const double obliquity = (pi * 23.439291) / 180.0;
constexpr double gauss_k = 0.01720209895;

// Above 2^56 doubles lie at least 16 apart, so taking away two_pi, less than half that gap, rounds
// back to the same value and the subtraction loop would never end.
constexpr double last_reducible = 0x1p56;

// Inverse sine and cosine of an argument held to [-1, 1]; std::clamp
// passes not a number through, since every comparison with it is false.
double asin_held(double x) { return std::asin(std::clamp(x, -1.0, 1.0)); }
double acos_held(double x) { return std::acos(std::clamp(x, -1.0, 1.0)); }

// An angle in degrees: times 180 first, then divided by pi.
double in_degrees(double angle) {
  const double times_180 = angle * 180.0;
  return times_180 / pi;
}

}  // namespace

// Iterates E = e * sin(E) + m from E = m, always 100 times with no convergence test. For e below 1
// each step shrinks the error at least by the factor e.
void kepler(const double& e, const double& m, double& ea) {
  double E = m;
  for (int step = 0; step < 100; ++step) E = e * std::sin(E) + m;
  ea = E;
}

// Gives the coordinates in axes turned by ang about x, so a negative ang turns the vector itself
// forwards. The outputs must not alias the inputs: yo is written before y is read again for zo.
void rotax(const double& x, const double& y, const double& z, const double& ang,
           double& xo, double& yo, double& zo) {
  yo = std::cos(ang) * y + std::sin(ang) * z;
  zo = std::cos(ang) * z - std::sin(ang) * y;
  xo = x;
}

void rotaz(const double& x, const double& y, const double& z, const double& ang,
           double& xo, double& yo, double& zo) {
  xo = std::cos(ang) * x + std::sin(ang) * y;
  yo = std::cos(ang) * y - std::sin(ang) * x;
  zo = z;
}

// The result lies in [0, two_pi], both ends possible. A NaN fails every comparison and comes back
// unchanged.
double reduce_mean_anomaly(double M) {
  if (std::isinf(M)) return std::numeric_limits<double>::quiet_NaN();
  if (std::fabs(M) > last_reducible) {
    M = std::fmod(M, two_pi);
    // std::fmod keeps the sign of M, so a negative remainder needs one turn added.
    return M < 0.0 ? M + two_pi : M;
  }
  while (two_pi < M) M = M - two_pi;
  while (M < 0.0) M = M + two_pi;
  return M;
}

orbit to_radians(const orbit_elements& b) {
  orbit o{b.a, b.e, b.incl, b.argperi, b.node, b.m0, b.epoch, b.mass};
  for (double* v : {&o.incl, &o.argperi, &o.node, &o.m0}) *v = (pi * *v) / 180.0;
  return o;
}

// Returns the mean motion in radians per day and the orbit parameter p = (1 - e^2) * a. With a = 1
// and no mass, n is gauss_k, one turn in about 365.26 days.
body_motion motion_of(const orbit& b) {
  const double a_pow = std::pow(b.a, 1.5);
  const double one_plus_mass = 1.0 + b.mass;
  const double mass_factor = std::pow(one_plus_mass, 0.5);
  const double n = (gauss_k / a_pow) * mass_factor;
  return {n, (1.0 - b.e * b.e) * b.a};
}

body_place place_of(const orbit& b, const body_motion& mo, double day) {
  const double M = reduce_mean_anomaly((day - b.epoch) * mo.n + b.m0);
  double E;
  kepler(b.e, M, E);
  const double r = (1.0 - b.e * std::cos(E)) * b.a;
  double nu = M;  // a circle: the true anomaly is the mean one
  if (b.e != 0.0) {
    // Solves r = p / (1 + e * cos(nu)) for nu, which would divide by zero for a circle. The arc
    // cosine covers only 0 to pi, so the second half of the orbit is mirrored below.
    nu = acos_held((mo.p / r - 1.0) / b.e);
    if (pi < M) nu = two_pi - nu;
  }
  const double x = std::cos(nu) * r;
  const double y = std::sin(nu) * r;
  const double z = 0.0;

  double xa, ya, za;
  // The negative angles turn the vector out of the orbit's plane, and the order matters: argperi
  // within the plane, then incl, then node.
  rotaz(x, y, z, -b.argperi, xa, ya, za);
  double xb, yb, zb;
  rotax(xa, ya, za, -b.incl, xb, yb, zb);
  body_place place;
  place.r = r;
  rotaz(xb, yb, zb, -b.node, place.hx, place.hy, place.hz);
  return place;
}

ephem_row observe(double day, const body_place& o1, const body_place& o2) {
  const double dx = o1.hx - o2.hx;
  const double dy = o1.hy - o2.hy;
  const double dz = o1.hz - o2.hz;
  const double rho = std::sqrt((dx * dx + dy * dy) + dz * dz);

  const double beta = asin_held(dz / rho);
  double lambda = acos_held((dx / rho) / std::cos(beta));
  // The arc cosine cannot tell lambda from two_pi - lambda; the sign of dy decides.
  if (dy < 0.0) lambda = two_pi - lambda;

  double qx, qy, qz;
  rotax(dx, dy, dz, -obliquity, qx, qy, qz);
  const double delta = asin_held(qz / rho);
  double alpha = acos_held((qx / rho) / std::cos(delta));
  if (qy < 0.0) alpha = two_pi - alpha;

  // The minus makes this the direction from o2 back to the origin. With o2 at (1, 0, 0) and o1 at
  // (2, 0, 0), toward_sun is -1 and the elongation 180 degrees, while cos_phase is 1, so the phase
  // is 0 and the illuminated fraction 1.
  const double s2 = (o2.hx * dx + o2.hy * dy) + o2.hz * dz;
  const double toward_sun = -((s2 / o2.r) / rho);
  const double s1 = (o1.hx * dx + o1.hy * dy) + o1.hz * dz;
  const double cos_phase = (s1 / o1.r) / rho;

  ephem_row row;
  row.day = day;
  row.ra_hours = in_degrees(alpha) / 15.0;
  row.dec_deg = in_degrees(delta);
  row.ecl_lon_deg = in_degrees(lambda);
  row.ecl_lat_deg = in_degrees(beta);
  row.sun_dist = o1.r;
  row.obs_dist = rho;
  row.elong_deg = in_degrees(acos_held(toward_sun));
  row.phase_deg = in_degrees(acos_held(cos_phase));
  row.illum_frac = (1.0 + cos_phase) * 0.5;
  return row;
}

std::vector<ephem_row> daily_rows(const run_input& in) {
  const orbit observed = to_radians(in.observed);
  const orbit observer = to_radians(in.observer);
  const body_motion motion1 = motion_of(observed);
  const body_motion motion2 = motion_of(observer);
  std::vector<ephem_row> rows;
  // Starts a day early because the loop adds 1.0 before use, so the first row falls on start_day.
  // A day_count of zero or less gives no rows.
  double day = in.start_day - 1.0;
  for (std::int32_t i = 0; i < in.day_count; ++i) {
    day = day + 1.0;
    rows.push_back(observe(day, place_of(observed, motion1, day),
                           place_of(observer, motion2, day)));
  }
  return rows;
}

}  // namespace plain

#include "ephem/daily_step.h"

#include <cmath>

#include "ephem/constants.h"
#include "ephem/kepler.h"
#include "ephem/mean_anomaly.h"
#include "ephem/rotate.h"

namespace {

// The argument of asin/acos held to its domain; not a number passes.
double clamp_unit(double x) {
  if (x > 1.0) return 1.0;
  if (x < -1.0) return -1.0;
  return x;
}

double degrees(double rad) { return (rad * 180.0) / pi; }

}  // namespace

body_constants constants_of(const orbit_elements& b) {
  const double a_pow = std::pow(b.a, 1.5);
  const double one_plus_mass = 1.0 + b.mass;
  const double mass_factor = std::pow(one_plus_mass, 0.5);
  const double n = (gauss_k / a_pow) * mass_factor;
  return {n, (1.0 - b.e * b.e) * b.a, rotation_by(-b.argperi), rotation_by(-b.incl),
          rotation_by(-b.node)};
}

double true_anomaly(double e, double p, double r, double M) {
  if (e == 0.0) return M;
  double nu = std::acos(clamp_unit((p / r - 1.0) / e));
  if (pi < M) nu = two_pi - nu;
  return nu;
}

namespace {

double mean_anomaly_of(const orbit_elements& b, const body_constants& k, double day) {
  return reduce_mean_anomaly((day - b.epoch) * k.n + b.m0);
}

// The heliocentric position from the orbital-plane one.
void turn_to_ecliptic(double x, double y, const body_constants& k, body_place& out) {
  const double z = 0.0;
  double xa, ya, za, xb, yb, zb;
  rotaz(x, y, z, k.peri, xa, ya, za);
  rotax(xa, ya, za, k.incl, xb, yb, zb);
  rotaz(xb, yb, zb, k.node, out.hx, out.hy, out.hz);
}

// The place of a body from its reduced mean anomaly M and eccentric anomaly E.
body_place place_at(const orbit_elements& b, const body_constants& k, double M, double E) {
  body_place out;
  out.r = (1.0 - b.e * std::cos(E)) * b.a;
  const double nu = true_anomaly(b.e, k.p, out.r, M);
  turn_to_ecliptic(std::cos(nu) * out.r, std::sin(nu) * out.r, k, out);
  return out;
}

// place_at for both bodies, step by step in turn: each call of the
// mathematics library has the other body's beside it, independent of it, so
// that the two overlap.
void places_at(const run_geometry& g, double M1, double E1, double M2, double E2, body_place& o1,
               body_place& o2) {
  const orbit_elements &b1 = g.observed, &b2 = g.observer;
  o1.r = (1.0 - b1.e * std::cos(E1)) * b1.a;
  o2.r = (1.0 - b2.e * std::cos(E2)) * b2.a;
  const double nu1 = true_anomaly(b1.e, g.observed_k.p, o1.r, M1);
  const double nu2 = true_anomaly(b2.e, g.observer_k.p, o2.r, M2);
  const double x1 = std::cos(nu1) * o1.r, y1 = std::sin(nu1) * o1.r;
  const double x2 = std::cos(nu2) * o2.r, y2 = std::sin(nu2) * o2.r;
  turn_to_ecliptic(x1, y1, g.observed_k, o1);
  turn_to_ecliptic(x2, y2, g.observer_k, o2);
}

}  // namespace

body_place place_of(const orbit_elements& b, const body_constants& k, double day) {
  const double M = mean_anomaly_of(b, k, day);
  double E;
  kepler(b.e, M, E);
  return place_at(b, k, M, E);
}

ephem_row observe(double day, const body_place& o1, const body_place& o2,
                  const rotation& equator) {
  const double dx = o1.hx - o2.hx, dy = o1.hy - o2.hy, dz = o1.hz - o2.hz;
  const double rho = std::sqrt((dx * dx + dy * dy) + dz * dz);
  double qx, qy, qz;
  rotax(dx, dy, dz, equator, qx, qy, qz);
  const double s2 = (o2.hx * dx + o2.hy * dy) + o2.hz * dz;
  const double s1 = (o1.hx * dx + o1.hy * dy) + o1.hz * dz;
  const double cos_phase = (s1 / o1.r) / rho;

  // The ecliptic and the equatorial angles, elongation and phase, each
  // library call beside an independent one.
  const double beta = std::asin(clamp_unit(dz / rho));
  const double delta = std::asin(clamp_unit(qz / rho));
  const double elong = std::acos(clamp_unit(-((s2 / o2.r) / rho)));
  const double cos_beta = std::cos(beta);
  const double cos_delta = std::cos(delta);
  const double phase = std::acos(clamp_unit(cos_phase));
  double lambda = std::acos(clamp_unit((dx / rho) / cos_beta));
  if (dy < 0.0) lambda = two_pi - lambda;
  double alpha = std::acos(clamp_unit((qx / rho) / cos_delta));
  if (qy < 0.0) alpha = two_pi - alpha;

  ephem_row row;
  row.day = day;
  row.ecl_lat_deg = degrees(beta);
  row.ecl_lon_deg = degrees(lambda);
  row.dec_deg = degrees(delta);
  row.ra_hours = degrees(alpha) / 15.0;
  row.sun_dist = o1.r;
  row.obs_dist = rho;
  row.elong_deg = degrees(elong);
  row.phase_deg = degrees(phase);
  row.illum_frac = (1.0 + cos_phase) * 0.5;
  return row;
}

run_geometry geometry_of(const run_input& in) {
  return {in.observed, in.observer, constants_of(in.observed), constants_of(in.observer),
          rotation_by(-obliquity)};
}

ephem_row row_of_day(const run_geometry& g, double day) {
  const double M1 = mean_anomaly_of(g.observed, g.observed_k, day);
  const double M2 = mean_anomaly_of(g.observer, g.observer_k, day);
  double E1, E2;
  kepler_pair(g.observed.e, M1, E1, g.observer.e, M2, E2);
  body_place place1, place2;
  places_at(g, M1, E1, M2, E2, place1, place2);
  return observe(day, place1, place2, g.equator);
}

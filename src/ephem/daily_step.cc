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

// The place of a body from its reduced mean anomaly M and eccentric anomaly E.
body_place place_at(const orbit_elements& b, const body_constants& k, double M, double E) {
  const double r = (1.0 - b.e * std::cos(E)) * b.a;
  const double nu = true_anomaly(b.e, k.p, r, M);
  const double x = std::cos(nu) * r, y = std::sin(nu) * r, z = 0.0;

  double xa, ya, za, xb, yb, zb;
  body_place out;
  out.r = r;
  rotaz(x, y, z, k.peri, xa, ya, za);
  rotax(xa, ya, za, k.incl, xb, yb, zb);
  rotaz(xb, yb, zb, k.node, out.hx, out.hy, out.hz);
  return out;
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

  const double beta = std::asin(clamp_unit(dz / rho));
  double lambda = std::acos(clamp_unit((dx / rho) / std::cos(beta)));
  if (dy < 0.0) lambda = two_pi - lambda;

  double qx, qy, qz;
  rotax(dx, dy, dz, equator, qx, qy, qz);
  const double delta = std::asin(clamp_unit(qz / rho));
  double alpha = std::acos(clamp_unit((qx / rho) / std::cos(delta)));
  if (qy < 0.0) alpha = two_pi - alpha;

  const double s2 = (o2.hx * dx + o2.hy * dy) + o2.hz * dz;
  const double elong = std::acos(clamp_unit(-((s2 / o2.r) / rho)));
  const double s1 = (o1.hx * dx + o1.hy * dy) + o1.hz * dz;
  const double cos_phase = (s1 / o1.r) / rho;

  ephem_row row;
  row.day = day;
  row.ecl_lat_deg = degrees(beta);
  row.ecl_lon_deg = degrees(lambda);
  row.dec_deg = degrees(delta);
  row.ra_hours = degrees(alpha) / 15.0;
  row.sun_dist = o1.r;
  row.obs_dist = rho;
  row.elong_deg = degrees(elong);
  row.phase_deg = degrees(std::acos(clamp_unit(cos_phase)));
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
  return observe(day, place_at(g.observed, g.observed_k, M1, E1),
                 place_at(g.observer, g.observer_k, M2, E2), g.equator);
}

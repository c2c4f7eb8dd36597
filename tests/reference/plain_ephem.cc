#include "plain_ephem.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "ephem/constants.h"

namespace plain {

namespace {

constexpr double last_reducible = 0x1p56;

double clamp_unit(double x) {
  if (x > 1.0) return 1.0;
  if (x < -1.0) return -1.0;
  return x;
}

double degrees(double rad) { return (rad * 180.0) / pi; }

double true_anomaly(double e, double p, double r, double M) {
  if (e == 0.0) return M;
  double nu = std::acos(clamp_unit((p / r - 1.0) / e));
  if (pi < M) nu = two_pi - nu;
  return nu;
}

}  // namespace

void kepler(const double& e, const double& m, double& ea) {
  double E = m;
  for (int step = 0; step < 100; ++step) E = e * std::sin(E) + m;
  ea = E;
}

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

double reduce_mean_anomaly(double M) {
  if (std::isinf(M)) return std::numeric_limits<double>::quiet_NaN();
  if (std::fabs(M) > last_reducible) {
    M = std::fmod(M, two_pi);
    return M < 0.0 ? M + two_pi : M;
  }
  while (two_pi < M) M = M - two_pi;
  while (M < 0.0) M = M + two_pi;
  return M;
}

void to_radians(orbit_elements& b) {
  for (double* v : {&b.incl, &b.argperi, &b.node, &b.m0}) *v = (pi * *v) / 180.0;
}

body_motion motion_of(const orbit_elements& b) {
  const double a_pow = std::pow(b.a, 1.5);
  const double one_plus_mass = 1.0 + b.mass;
  const double mass_factor = std::pow(one_plus_mass, 0.5);
  const double n = (gauss_k / a_pow) * mass_factor;
  return {n, (1.0 - b.e * b.e) * b.a};
}

body_place place_of(const orbit_elements& b, const body_motion& mo, double day) {
  const double M = reduce_mean_anomaly((day - b.epoch) * mo.n + b.m0);
  double E;
  kepler(b.e, M, E);
  const double r = (1.0 - b.e * std::cos(E)) * b.a;
  const double nu = true_anomaly(b.e, mo.p, r, M);
  const double x = std::cos(nu) * r, y = std::sin(nu) * r, z = 0.0;

  const double ang_peri = -b.argperi, ang_incl = -b.incl, ang_node = -b.node;
  double xa, ya, za, xb, yb, zb;
  body_place out;
  out.r = r;
  rotaz(x, y, z, ang_peri, xa, ya, za);
  rotax(xa, ya, za, ang_incl, xb, yb, zb);
  rotaz(xb, yb, zb, ang_node, out.hx, out.hy, out.hz);
  return out;
}

ephem_row observe(double day, const body_place& o1, const body_place& o2) {
  const double dx = o1.hx - o2.hx, dy = o1.hy - o2.hy, dz = o1.hz - o2.hz;
  const double rho = std::sqrt((dx * dx + dy * dy) + dz * dz);

  const double beta = std::asin(clamp_unit(dz / rho));
  double lambda = std::acos(clamp_unit((dx / rho) / std::cos(beta)));
  if (dy < 0.0) lambda = two_pi - lambda;

  const double ang_obl = -obliquity;
  double qx, qy, qz;
  rotax(dx, dy, dz, ang_obl, qx, qy, qz);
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

std::vector<ephem_row> daily_rows(run_input in) {
  to_radians(in.observed);
  to_radians(in.observer);
  const body_motion motion1 = motion_of(in.observed);
  const body_motion motion2 = motion_of(in.observer);
  std::vector<ephem_row> rows;
  double day = in.start_day - 1.0;
  for (std::int32_t i = 0; i < in.day_count; ++i) {
    day = day + 1.0;
    rows.push_back(observe(day, place_of(in.observed, motion1, day),
                           place_of(in.observer, motion2, day)));
  }
  return rows;
}

}  // namespace plain

/*
 * Turns the elements of two bodies and a day into one row of the table. geometry_of does once what
 * does not depend on the day. Each day then passes through the mean anomaly, Kepler's equation,
 * places_at for distance and ecliptic position, and observe_lanes for the angles. The formulas
 * stand only in the lane templates and their helpers; the entry points differ in how many lanes
 * they fill, and nothing is kept between calls.
 */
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

double degrees(double rad) { return degrees_from_radians(rad); }

}  // namespace

orbit radians_of(const orbit_elements& b) {
  return {b.a,
          b.e,
          radians_from_degrees(b.incl),
          radians_from_degrees(b.argperi),
          radians_from_degrees(b.node),
          radians_from_degrees(b.m0),
          b.epoch,
          b.mass};
}

body_constants constants_of(const orbit& b) {
  // Kepler's third law: a = 4 gives 4^1.5 = 8, so a body of mass 0 moves gauss_k / 8 radians a
  // day.
  const double a_pow = std::pow(b.a, 1.5);
  const double one_plus_mass = 1.0 + b.mass;
  const double mass_factor = std::pow(one_plus_mass, 0.5);
  const double n = (gauss_k / a_pow) * mass_factor;
  return {n, (1.0 - b.e * b.e) * b.a, rotation_by(-b.argperi), rotation_by(-b.incl),
          rotation_by(-b.node)};
}

double true_anomaly(double e, double p, double r, double M) {
  // With e = 0 both p and r equal a, and the quotient below would be 0/0.
  if (e == 0.0) return M;
  // The orbit equation r = p / (1 + e*cos(nu)) solved for nu. For a = 1, e = 0.5, p is 0.75: r =
  // 0.5 gives cosine 1 and nu = 0, r = 1.5 gives -1 and nu = pi.
  double nu = std::acos(clamp_unit((p / r - 1.0) / e));
  // The arccosine reaches only [0, pi]. M and nu pass pi together, so M tells the half: an
  // arccosine of 1 becomes about 5.283 when M is past pi.
  if (pi < M) nu = two_pi - nu;
  return nu;
}

namespace {

// The heliocentric position from the orbital-plane one.
void turn_to_ecliptic(double x, double y, const body_constants& k, body_place& out) {
  const double z = 0.0;
  double xa, ya, za, xb, yb, zb;
  // The order argperi, incl, node matters, as turns about different axes do not commute. Each turn
  // writes to new variables because rotaz sets xo before it reads x for yo.
  rotaz(x, y, z, k.peri, xa, ya, za);
  rotax(xa, ya, za, k.incl, xb, yb, zb);
  rotaz(xb, yb, zb, k.node, out.hx, out.hy, out.hz);
}

// The days' computations below run in lanes: n independent bodies or rows,
// each step taken for every lane before the next step, so that each call of
// the mathematics library has the other lanes' calls beside it, independent
// of it, and the processor overlaps them. Each lane's formulas are those of
// one body or one row alone.

// The place of body b[i] from its reduced mean anomaly M[i] and eccentric
// anomaly E[i].
template <int n>
void places_at(const orbit* const (&b)[n], const body_constants* const (&k)[n],
               const double (&M)[n], const double (&E)[n], body_place (&out)[n]) {
  double nu[n], x[n], y[n];
#pragma GCC unroll 4
  // E serves only to find r; the direction comes from nu, which needs this r, so this loop must
  // come first.
  for (int i = 0; i < n; ++i) out[i].r = (1.0 - b[i]->e * std::cos(E[i])) * b[i]->a;
#pragma GCC unroll 4
  for (int i = 0; i < n; ++i) nu[i] = true_anomaly(b[i]->e, k[i]->p, out[i].r, M[i]);
#pragma GCC unroll 4
  for (int i = 0; i < n; ++i) {
    x[i] = std::cos(nu[i]) * out[i].r;
    y[i] = std::sin(nu[i]) * out[i].r;
  }
#pragma GCC unroll 4
  for (int i = 0; i < n; ++i) turn_to_ecliptic(x[i], y[i], *k[i], out[i]);
}

// The row of day[i], observed[i] seen from observer[i].
template <int n>
void observe_lanes(const double (&day)[n], const body_place* const (&o1)[n],
                   const body_place* const (&o2)[n], const rotation& equator,
                   ephem_row (&row)[n]) {
  double dx[n], dy[n], dz[n], rho[n], qx[n], qy[n], qz[n], s1[n], s2[n], cos_phase[n];
#pragma GCC unroll 4
  for (int i = 0; i < n; ++i) {
    // The vector from observer to observed body. Turning it to the equator keeps its length, so
    // rho serves both the ecliptic and the equatorial angles.
    dx[i] = o1[i]->hx - o2[i]->hx;
    dy[i] = o1[i]->hy - o2[i]->hy;
    dz[i] = o1[i]->hz - o2[i]->hz;
    rho[i] = std::sqrt((dx[i] * dx[i] + dy[i] * dy[i]) + dz[i] * dz[i]);
    rotax(dx[i], dy[i], dz[i], equator, qx[i], qy[i], qz[i]);
    s2[i] = (o2[i]->hx * dx[i] + o2[i]->hy * dy[i]) + o2[i]->hz * dz[i];
    s1[i] = (o1[i]->hx * dx[i] + o1[i]->hy * dy[i]) + o1[i]->hz * dz[i];
    // The phase angle lies between the directions from the observed body to the Sun and to the
    // observer, -o1 and -d; the two minus signs cancel. With the observer at (1,0,0) and the body
    // at (2,0,0), s1 = 2, r = 2 and rho = 1 give cosine 1, phase 0.
    cos_phase[i] = (s1[i] / o1[i]->r) / rho[i];
  }

  // The ecliptic and the equatorial angles, elongation and phase: a lane's
  // calls in an order where each follows one it does not depend on.
  double beta[n], delta[n], elong[n], cos_beta[n], cos_delta[n], phase[n], lambda[n], alpha[n];
#pragma GCC unroll 4
  for (int i = 0; i < n; ++i) beta[i] = std::asin(clamp_unit(dz[i] / rho[i]));
#pragma GCC unroll 4
  for (int i = 0; i < n; ++i) delta[i] = std::asin(clamp_unit(qz[i] / rho[i]));
#pragma GCC unroll 4
  // The Sun lies along -o2 from the observer, hence the minus sign. In the same example s2 = 1, so
  // the cosine is -1 and the elongation 180 degrees.
  for (int i = 0; i < n; ++i) elong[i] = std::acos(clamp_unit(-((s2[i] / o2[i]->r) / rho[i])));
#pragma GCC unroll 4
  for (int i = 0; i < n; ++i) cos_beta[i] = std::cos(beta[i]);
#pragma GCC unroll 4
  for (int i = 0; i < n; ++i) cos_delta[i] = std::cos(delta[i]);
#pragma GCC unroll 4
  for (int i = 0; i < n; ++i) phase[i] = std::acos(clamp_unit(cos_phase[i]));
#pragma GCC unroll 4
  for (int i = 0; i < n; ++i) {
    // From dx = rho*cos(beta)*cos(lambda). The arccosine cannot tell the two halves of the circle
    // apart, so the sign of dy does: dx = 0 with dy negative gives 90 degrees, turned into 270.
    lambda[i] = std::acos(clamp_unit((dx[i] / rho[i]) / cos_beta[i]));
    if (dy[i] < 0.0) lambda[i] = two_pi - lambda[i];
  }
#pragma GCC unroll 4
  for (int i = 0; i < n; ++i) {
    alpha[i] = std::acos(clamp_unit((qx[i] / rho[i]) / cos_delta[i]));
    if (qy[i] < 0.0) alpha[i] = two_pi - alpha[i];
  }

#pragma GCC unroll 4
  for (int i = 0; i < n; ++i) {
    row[i].day = day[i];
    row[i].ecl_lat_deg = degrees(beta[i]);
    row[i].ecl_lon_deg = degrees(lambda[i]);
    row[i].dec_deg = degrees(delta[i]);
    // The sky turns 15 degrees an hour: 270 degrees are 18 hours.
    row[i].ra_hours = degrees(alpha[i]) / 15.0;
    row[i].sun_dist = o1[i]->r;
    row[i].obs_dist = rho[i];
    row[i].elong_deg = degrees(elong[i]);
    row[i].phase_deg = degrees(phase[i]);
    // The lit fraction of the disk: a phase of 60 degrees has cosine 0.5 and gives 0.75.
    row[i].illum_frac = (1.0 + cos_phase[i]) * 0.5;
  }
}

}  // namespace

body_place place_of(const orbit& b, const body_constants& k, double day) {
  const double M[1] = {mean_anomaly(b, k, day)};
  double E[1];
  kepler(b.e, M[0], E[0]);
  body_place out[1];
  places_at<1>({&b}, {&k}, M, E, out);
  return out[0];
}

ephem_row observe(double day, const body_place& o1, const body_place& o2,
                  const rotation& equator) {
  ephem_row row[1];
  observe_lanes<1>({day}, {&o1}, {&o2}, equator, row);
  return row[0];
}

run_geometry geometry_of(const run_input& in) {
  // Converted before constants_of is called, since rotation_by takes radians.
  const orbit observed = radians_of(in.observed), observer = radians_of(in.observer);
  return {observed, observer, constants_of(observed), constants_of(observer),
          rotation_by(-obliquity)};
}

ephem_row row_of_day(const run_geometry& g, double day) {
  const double M[2] = {mean_anomaly(g.observed, g.observed_k, day),
                       mean_anomaly(g.observer, g.observer_k, day)};
  double E[2];
  kepler_pair(g.observed.e, M[0], E[0], g.observer.e, M[1], E[1]);
  body_place place[2];
  places_at<2>({&g.observed, &g.observer}, {&g.observed_k, &g.observer_k}, M, E, place);
  ephem_row row[1];
  observe_lanes<1>({day}, {&place[0]}, {&place[1]}, g.equator, row);
  return row[0];
}

void rows_of_two_days(const run_geometry& g, double day1, double day2, ephem_row& row1,
                      ephem_row& row2) {
  // Lanes go day by day, observed body before observer. Even lanes are therefore the observed body
  // and odd ones the observer, which is how observe_lanes is given places 0 and 2, then 1 and 3.
  const double M[4] = {mean_anomaly(g.observed, g.observed_k, day1),
                       mean_anomaly(g.observer, g.observer_k, day1),
                       mean_anomaly(g.observed, g.observed_k, day2),
                       mean_anomaly(g.observer, g.observer_k, day2)};
  const double e[4] = {g.observed.e, g.observer.e, g.observed.e, g.observer.e};
  double E[4];
  kepler_quad(e, M, E);
  body_place place[4];
  places_at<4>({&g.observed, &g.observer, &g.observed, &g.observer},
               {&g.observed_k, &g.observer_k, &g.observed_k, &g.observer_k}, M, E, place);
  ephem_row row[2];
  observe_lanes<2>({day1, day2}, {&place[0], &place[2]}, {&place[1], &place[3]}, g.equator, row);
  row1 = row[0];
  row2 = row[1];
}

#include "ephem/daily_step.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "ephem/constants.h"
#include "ephem/rotate.h"
#include "reference/plain_ephem.h"
#include "support/bodies.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
const rotation equator = rotation_by(-obliquity);

// The Gaussian year, 365.2568983 days, is the period of a massless body at
// 1 AU with k = 0.01720209895 (the IAU's defining value); by Kepler's third
// law a body at 4 AU with 1 + mass = 4 takes four of them.
constexpr double gaussian_year = 365.2568983;

TEST(MotionOf, PeriodsFollowTheGaussianYearAndKeplersThirdLaw) {
  const body_constants unit_orbit = constants_of({.a = 1.0, .e = 0.5, .mass = 0.0});
  EXPECT_EQ(unit_orbit.n, 0.01720209895);
  EXPECT_NEAR(two_pi / unit_orbit.n, gaussian_year, 5e-8);
  EXPECT_EQ(unit_orbit.p, 0.75);
  const body_constants heavy_far = constants_of({.a = 4.0, .e = 0.0, .mass = 3.0});
  EXPECT_NEAR(two_pi / heavy_far.n, 4 * gaussian_year, 2e-7);
  EXPECT_EQ(heavy_far.p, 4.0);
}

TEST(MotionOf, ImpossibleOrbitsGiveNotANumberOrInfinity) {
  EXPECT_TRUE(std::isnan(constants_of({.a = -1.0}).n));
  EXPECT_TRUE(std::isnan(constants_of({.a = 1.0, .mass = -2.0}).n));
  EXPECT_EQ(constants_of({.a = 0.0}).n, inf);
}

TEST(TrueAnomaly, InvertsTheOrbitEquationOnTheHalfOfTheMeanAnomaly) {
  // r = p / (1 + e cos nu): the distances of nu = 60, 90 and 120 degrees
  // give back nu while M is at most pi, and 360 degrees less nu after it.
  const double e = 0.3, p = 1 - e * e;
  for (const double nu : {pi / 3, pi / 2, 2 * pi / 3}) {
    SCOPED_TRACE(nu);
    const double r = p / (1 + e * std::cos(nu));
    EXPECT_NEAR(true_anomaly(e, p, r, 1.0), nu, 4e-15);
    EXPECT_NEAR(true_anomaly(e, p, r, pi), nu, 4e-15);
    EXPECT_NEAR(true_anomaly(e, p, r, std::nextafter(pi, 4.0)), two_pi - nu, 4e-15);
    EXPECT_NEAR(true_anomaly(e, p, r, two_pi), two_pi - nu, 4e-15);
  }
  EXPECT_TRUE(std::isnan(true_anomaly(e, p, nan, 1.0)));
}

TEST(TrueAnomaly, CircularOrbitTakesTheMeanAnomaly) {
  for (double M : {0.0, 1.0, pi, 4.0, two_pi}) EXPECT_EQ(true_anomaly(0.0, 1.0, 1.0, M), M);
}

TEST(PlaceOf, PerihelionAndAphelionHaveAPosition) {
  // (p/r - 1)/e is +-1 exactly but rounds past it for many e; the position
  // still exists, on the x axis of the orbit.
  for (double e : {0.01671123, 0.09339410, 0.2, 0.5, 0.7, 0.96714}) {
    SCOPED_TRACE(e);
    const orbit body{.a = 1.5, .e = e, .m0 = 0.0, .epoch = 100.0};
    const body_place at_peri = place_of(body, constants_of(body), 100.0);
    EXPECT_EQ(at_peri.r, (1 - e) * 1.5);
    EXPECT_NEAR(at_peri.hx, at_peri.r, 1e-12);
    EXPECT_NEAR(at_peri.hy, 0.0, 1e-7);
    EXPECT_EQ(at_peri.hz, 0.0);

    const orbit away{.a = 1.5, .e = e, .m0 = pi, .epoch = 100.0};
    const body_place at_aph = place_of(away, constants_of(away), 100.0);
    EXPECT_NEAR(at_aph.hx, -(1 + e) * 1.5, 1e-12);
    EXPECT_NEAR(at_aph.hy, 0.0, 1e-7);
  }
}

TEST(Rotations, ZeroAngleLeavesTheVectorUnchangedAndPositiveTurnsCounterClockwise) {
  double xo, yo, zo;
  rotaz(0.3, -0.4, 0.5, rotation_by(0.0), xo, yo, zo);
  EXPECT_EQ(xo, 0.3);
  EXPECT_EQ(yo, -0.4);
  EXPECT_EQ(zo, 0.5);
  rotax(0.3, -0.4, 0.5, rotation_by(0.0), xo, yo, zo);
  EXPECT_EQ(xo, 0.3);
  EXPECT_EQ(yo, -0.4);
  EXPECT_EQ(zo, 0.5);

  // ang = -90 degrees turns x into y about z, and y into z about x.
  rotaz(1.0, 0.0, 0.0, rotation_by(-pi / 2), xo, yo, zo);
  EXPECT_NEAR(xo, 0.0, 1e-16);
  EXPECT_EQ(yo, 1.0);
  rotax(0.0, 1.0, 0.0, rotation_by(-pi / 2), xo, yo, zo);
  EXPECT_NEAR(yo, 0.0, 1e-16);
  EXPECT_EQ(zo, 1.0);
}

TEST(Observe, BodiesAtOnePointGiveNotANumberForEveryAngle) {
  const body_place here{1.2, 1.0, 0.5, 0.1};
  const ephem_row row = observe(10.0, here, here, equator);
  EXPECT_EQ(row.day, 10.0);
  EXPECT_EQ(row.sun_dist, 1.2);
  EXPECT_EQ(row.obs_dist, 0.0);
  for (double v : {row.ra_hours, row.dec_deg, row.ecl_lon_deg, row.ecl_lat_deg, row.elong_deg,
                   row.phase_deg, row.illum_frac})
    EXPECT_TRUE(std::isnan(v));
}

TEST(Observe, LongitudeOnTheAxisAndItsHalfPlanes) {
  const body_place sun_side{1.0, 0.0, 0.0, 0.0};
  // dy = +0 and -0: no correction; dy < 0 with an arccosine of 0 gives 360.
  EXPECT_EQ(observe(0, {2.0, 2.0, 0.0, 0.0}, sun_side, equator).ecl_lon_deg, 0.0);
  EXPECT_EQ(observe(0, {2.0, 2.0, -0.0, 0.0}, sun_side, equator).ecl_lon_deg, 0.0);
  EXPECT_EQ(observe(0, {2.0, -2.0, 0.0, 0.0}, sun_side, equator).ecl_lon_deg, 180.0);
  EXPECT_EQ(observe(0, {2.0, 2.0, -1e-300, 0.0}, sun_side, equator).ecl_lon_deg, 360.0);
}

TEST(Observe, OppositionAndConjunctionGiveLimitingAngles) {
  // Outer body straight behind the observer from the Sun: elongation 180,
  // phase 0, fully lit; rounding past +-1 is held to the limit.
  const ephem_row opposition = observe(0, {3.0, 3.0, 0.0, 0.0}, {1.0, 1.0, 0.0, 0.0}, equator);
  EXPECT_EQ(opposition.elong_deg, 180.0);
  EXPECT_EQ(opposition.phase_deg, 0.0);
  EXPECT_EQ(opposition.illum_frac, 1.0);
  EXPECT_EQ(opposition.obs_dist, 2.0);
  const ephem_row behind_sun = observe(0, {3.0, -3.0, 0.0, 0.0}, {1.0, 1.0, 0.0, 0.0}, equator);
  EXPECT_EQ(behind_sun.elong_deg, 0.0);
  EXPECT_EQ(behind_sun.ecl_lon_deg, 180.0);
  EXPECT_EQ(behind_sun.ra_hours, 12.0);
}

// Two days at once give each day's row of row_of_day, bit for bit, for
// bodies whose iterations end at different steps, never repeat (the comet
// at perihelion), start far from the epoch, are circular or coincide.
TEST(RowsOfTwoDays, EachRowIsThatOfItsDayAlone) {
  const orbit_elements circular{1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 2451545.0, 0.0};
  struct scene {
    orbit_elements observed, observer;
    double first_day;
  };
  const scene scenes[] = {{mars, earth, 2451545.0},
                          {comet, earth, 2446470.5 - 3.0},
                          {earth, comet, 2446470.5 - 3.0},
                          {close_in, earth, 2451545.0 + 681'450.0},
                          {mars, circular, 2451545.0},
                          {mars, mars, 2451545.0}};
  for (const scene& sc : scenes) {
    const run_geometry g = geometry_of({sc.observed, sc.observer, 0.0, 0});
    for (int i = 0; i < 200; ++i) {
      // Neighbouring days, and days far apart.
      const double day1 = sc.first_day + 0.5 * i;
      const double day2 = i % 2 == 0 ? day1 + 1.0 : sc.first_day + 37.25 * i;
      ephem_row two[2];
      rows_of_two_days(g, day1, day2, two[0], two[1]);
      const ephem_row one[2] = {row_of_day(g, day1), row_of_day(g, day2)};
      for (int r = 0; r < 2; ++r)
        EXPECT_EQ(std::memcmp(&two[r], &one[r], sizeof(ephem_row)), 0)
            << "day " << (r == 0 ? day1 : day2) << " of the pair (" << day1 << ", " << day2 << ")";
    }
  }
}

}  // namespace

#include "check/kepler_deviation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ephem/constants.h"
#include "ephem/daily_step.h"
#include "ephem/kepler.h"
#include "ephem/mean_anomaly.h"

namespace {

constexpr double arcsec = 3.14159265358979323846 / 648000.0;

TEST(ConvergedEccentricAnomaly, SolvesKeplersEquationToTheLastBits) {
  for (double e : {0.0, 0.3, 0.8, 0.967, 0.999, 0.999999}) {
    for (double M : {0.0, 1e-9, 1e-3, 0.5, 3.0, 3.14159, 4.0, 6.28, 6.283185307179586}) {
      SCOPED_TRACE(testing::Message() << "e " << e << " M " << M);
      const double E = converged_eccentric_anomaly(e, M);
      EXPECT_NEAR(E - e * std::sin(E), M, 4e-16 * (1.0 + std::fabs(M)));
    }
  }
}

// The claim that lets a run of planets go unscanned: below
// kepler_converged_below, kepler's 100 steps have converged for every mean
// anomaly. Measured on this grid: 6.1e-6 arcsec at e 0.8, where the
// largest shortfall sits just before perihelion; 0.0032 arcsec at 0.85,
// 1.3 arcsec at 0.9.
TEST(KeplerShortfall, BelowTheCutOffEveryMeanAnomalyHasConverged) {
  constexpr int steps = 200000;
  for (double e : {0.1, 0.5, 0.7, 0.75, kepler_converged_below}) {
    double largest = 0.0;
    for (int i = 0; i <= steps; ++i) largest = std::max(largest, kepler_shortfall(e, two_pi * i / steps));
    EXPECT_LT(largest, kepler_converged_bound) << "e " << e;
  }
  // Just above it the shortfall grows by orders of magnitude for each step in e.
  EXPECT_GT(kepler_shortfall(0.9, 6.273142), arcsec);
}

TEST(KeplerShortfall, NearPerihelionOfAHighEccentricity) {
  // The eccentric anomaly of the 100th iterate falls short by about 3e-3
  // rad at e 0.97; seen from the Sun the direction is off by more, since
  // the true anomaly moves faster than E there.
  double largest = 0.0, at = 0.0;
  for (int i = 1; i < 20000; ++i) {
    const double M = 0.05 * i / 20000;
    const double x = kepler_shortfall(0.97, M);
    if (x > largest) largest = x, at = M;
  }
  double E100;
  kepler(0.97, at, E100);
  EXPECT_NEAR(converged_eccentric_anomaly(0.97, at) - E100, 3e-3, 1e-3);
  EXPECT_GT(largest, 3e-3);
  EXPECT_LT(largest, 0.1);
}

TEST(ScanShortfall, TheRunsDaysAndTheDayOfTheLargest) {
  orbit comet;
  comet.a = 17.834;
  comet.e = 0.96714;
  comet.epoch = 2446470.95;  // perihelion: m0 0
  const shortfall_scan one = scan_shortfall(comet, 2446300.5, 300, arcsec, 1);
  EXPECT_TRUE(one.scanned);
  EXPECT_EQ(one.days, 300);
  // Largest a little after perihelion, the days above 1 arcsec around it.
  EXPECT_GT(one.day_of_largest, 2446470.95);
  EXPECT_LT(one.day_of_largest, 2446500.5);
  EXPECT_LT(one.first_day_above, 2446470.5);
  EXPECT_GT(one.last_day_above, 2446500.5);
  const double M = reduce_mean_anomaly((one.day_of_largest - comet.epoch) *
                                       constants_of(comet).n + comet.m0);
  EXPECT_EQ(one.largest, kepler_shortfall(comet.e, M));

  // Shared among threads, the same answer.
  const shortfall_scan many = scan_shortfall(comet, 2446300.5, 300000, arcsec, 7);
  const shortfall_scan single = scan_shortfall(comet, 2446300.5, 300000, arcsec, 1);
  EXPECT_EQ(many.days, 300000);
  EXPECT_EQ(many.largest, single.largest);
  EXPECT_EQ(many.day_of_largest, single.day_of_largest);
  EXPECT_EQ(many.days_above, single.days_above);
  EXPECT_EQ(many.first_day_above, single.first_day_above);
  EXPECT_EQ(many.last_day_above, single.last_day_above);

  comet.e = 0.5;
  EXPECT_FALSE(scan_shortfall(comet, 2446300.5, 300, arcsec, 1).scanned);
  comet.e = 0.96714;
  EXPECT_FALSE(scan_shortfall(comet, 2446300.5, 0, arcsec, 1).scanned);
}

TEST(ScanShortfall, SpansOfTheDaysAboveAcrossThreads) {
  // Halley over 800 years: a span of days above 1 arcsec around each
  // perihelion, the same whether one thread scans or seven share the days
  // (a span may cross from one share to the next).
  orbit comet;
  comet.a = 17.834;
  comet.e = 0.96714;
  comet.epoch = 2446470.95;
  const shortfall_scan single = scan_shortfall(comet, 2446300.5, 300000, arcsec, 1);
  const shortfall_scan many = scan_shortfall(comet, 2446300.5, 300000, arcsec, 7);
  ASSERT_GT(single.spans.size(), 8u);
  ASSERT_EQ(single.spans.size(), many.spans.size());
  long long covered = 0;
  for (std::size_t i = 0; i < single.spans.size(); ++i) {
    EXPECT_EQ(single.spans[i].first_day, many.spans[i].first_day);
    EXPECT_EQ(single.spans[i].last_day, many.spans[i].last_day);
    EXPECT_LE(single.spans[i].first_day, single.spans[i].last_day);
    if (i > 0) {
      EXPECT_GT(single.spans[i].first_day, single.spans[i - 1].last_day + 1.0);
    }
    covered += static_cast<long long>(single.spans[i].last_day - single.spans[i].first_day) + 1;
  }
  EXPECT_EQ(covered, single.days_above);
  EXPECT_EQ(single.spans.front().first_day, single.first_day_above);
  EXPECT_EQ(single.spans.back().last_day, single.last_day_above);
  EXPECT_FALSE(single.spans_cut);
}

// A comet of q 1.0217 AU, e 0.895 at perihelion on 2026-07-05, passing
// 0.006 AU from the Earth-Moon barycentre of the planet table.
run_input close_approach() {
  run_input in;
  in.observed = {9.730476190476192, 0.895, 10.0, 0.0, 282.5, 0.0, 2461226.5, 0.0};
  in.observer = {1.0000040896640656,   0.016699666504312115, -0.003423982093634497,
                 103.02279516638768,   0.0,                  115.55170568178255,
                 2461161.5,            3.0404326462685257e-06};
  in.start_day = 2461161.5;
  in.day_count = 140;
  return in;
}

TEST(ObservedShortfall, FromTheSunItIsTheHeliocentricShortfall) {
  // An observer at the Sun's place sees the heliocentric direction.
  run_input in = close_approach();
  in.observer = {1e-12, 0.0, 0.0, 0.0, 0.0, 0.0, in.start_day, 0.0};
  const run_geometry g = geometry_of(in);
  for (double day : {2461200.5, 2461226.5, 2461227.5, 2461240.5}) {
    const double M = mean_anomaly(g.observed, g.observed_k, day);
    EXPECT_NEAR(observed_shortfall(g, day), kepler_shortfall(g.observed.e, M),
                1e-6 * kepler_shortfall(g.observed.e, M) + 1e-15)
        << "day " << day;
  }
}

TEST(ObservedShortfall, AClosePassMagnifiesWhatTheSunBarelySees) {
  const run_input in = close_approach();
  const run_geometry g = geometry_of(in);
  const shortfall_scan sun = scan_shortfall(g.observed, in.start_day, in.day_count, arcsec, 1);
  const shortfall_scan seen =
      scan_seen_from_observer(g, in.start_day, in.day_count, arcsec, 3);
  EXPECT_LT(sun.largest, arcsec);
  EXPECT_EQ(sun.days_above, 0);
  EXPECT_GT(seen.largest, 5.0 * arcsec);
  EXPECT_GT(seen.days_above, 50);
  // Largest near the closest approach, a day after perihelion.
  EXPECT_NEAR(seen.day_of_largest, 2461227.5, 3.0);
  const shortfall_scan single =
      scan_seen_from_observer(g, in.start_day, in.day_count, arcsec, 1);
  EXPECT_EQ(single.largest, seen.largest);
  EXPECT_EQ(single.days_above, seen.days_above);

  // Two planets: nothing to scan.
  run_input planets = in;
  planets.observed.e = 0.0934;
  EXPECT_FALSE(scan_seen_from_observer(geometry_of(planets), in.start_day, in.day_count,
                                       arcsec, 1).scanned);
}

}  // namespace

// kepler against the plain 100 steps over millions of (e, M) pairs, dense
// where the iteration converges slowly or oscillates: e above 0.9 and M
// near 0, pi and two_pi.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "ephem/constants.h"
#include "ephem/kepler.h"
#include "reference/plain_ephem.h"
#include "support/sharded.h"

namespace {

double eccentricity(std::mt19937_64& gen) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  switch (gen() % 4) {
    case 0: return unit(gen);
    case 1: return 0.9 + 0.1 * unit(gen);
    case 2: return 1.0 - std::pow(10.0, -1.0 - 8.0 * unit(gen));  // 0.9 to 1 - 1e-9
    default: return gen() % 2 == 0 ? 0.0 : 0.1 * unit(gen);  // circular and planet-like
  }
}

double mean_anomaly(std::mt19937_64& gen) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double centres[3] = {0.0, pi, two_pi};
  if (gen() % 4 == 0) return two_pi * unit(gen);
  const double centre = centres[gen() % 3];
  const std::uint64_t pick = gen() % 8;
  if (pick == 0) return centre;
  // Offsets from about 1e-16 to 1e-1 on a logarithmic scale, either side.
  const double offset = std::pow(10.0, -16.0 * unit(gen)) * 0.1;
  return pick % 2 == 0 ? centre + offset : centre - offset;
}

TEST(KeplerAgainstPlain, MillionsOfPairs) {
  const std::uint64_t cases = heavy_cases(8'000'000);
  const std::string mismatch = run_sharded(cases, [](std::mt19937_64& gen, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) {
      const double e = eccentricity(gen), m = mean_anomaly(gen);
      double fast, plain_ea;
      kepler(e, m, fast);
      plain::kepler(e, m, plain_ea);
      if (std::bit_cast<std::uint64_t>(fast) != std::bit_cast<std::uint64_t>(plain_ea))
        return "e " + describe(e) + ", M " + describe(m) + ": " + describe(fast) + " vs " +
               describe(plain_ea);
    }
    return std::string();
  });
  EXPECT_EQ(mismatch, "") << "over " << cases << " pairs";
}

// The pair form against two calls of the plain 100 steps: bodies whose
// iterations end at different steps, or one of them never, as a comet of e
// 0.97 near perihelion beside a planet.
TEST(KeplerPairAgainstPlain, MillionsOfPairsOfBodies) {
  const std::uint64_t cases = heavy_cases(4'000'000);
  const std::string mismatch = run_sharded(cases, [](std::mt19937_64& gen, std::uint64_t n) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (std::uint64_t i = 0; i < n; ++i) {
      double e1 = eccentricity(gen), m1 = mean_anomaly(gen);
      const double e2 = eccentricity(gen), m2 = mean_anomaly(gen);
      if (gen() % 4 == 0) {
        e1 = 0.97;
        m1 = 0.05 * unit(gen);
      }
      double got1, got2, want1, want2;
      kepler_pair(e1, m1, got1, e2, m2, got2);
      plain::kepler(e1, m1, want1);
      plain::kepler(e2, m2, want2);
      if (std::bit_cast<std::uint64_t>(got1) != std::bit_cast<std::uint64_t>(want1) ||
          std::bit_cast<std::uint64_t>(got2) != std::bit_cast<std::uint64_t>(want2))
        return "e " + describe(e1) + ", M " + describe(m1) + " and e " + describe(e2) + ", M " +
               describe(m2) + ": " + describe(got1) + ", " + describe(got2) + " vs " +
               describe(want1) + ", " + describe(want2);
    }
    return std::string();
  });
  EXPECT_EQ(mismatch, "") << "over " << cases << " pairs of bodies";
}

// The four-body form against four calls of the plain 100 steps.
TEST(KeplerQuadAgainstPlain, MillionsOfFoursOfBodies) {
  const std::uint64_t cases = heavy_cases(2'000'000);
  const std::string mismatch = run_sharded(cases, [](std::mt19937_64& gen, std::uint64_t n) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (std::uint64_t c = 0; c < n; ++c) {
      double e[4], m[4], got[4];
      for (int i = 0; i < 4; ++i) {
        e[i] = eccentricity(gen);
        m[i] = mean_anomaly(gen);
        if (gen() % 4 == 0) {
          e[i] = 0.97;
          m[i] = 0.05 * unit(gen);
        }
      }
      kepler_quad(e, m, got);
      for (int i = 0; i < 4; ++i) {
        double want;
        plain::kepler(e[i], m[i], want);
        if (std::bit_cast<std::uint64_t>(got[i]) != std::bit_cast<std::uint64_t>(want))
          return "body " + std::to_string(i) + ": e " + describe(e[i]) + ", M " + describe(m[i]) +
                 ": " + describe(got[i]) + " vs " + describe(want);
      }
    }
    return std::string();
  });
  EXPECT_EQ(mismatch, "") << "over " << cases << " fours of bodies";
}

}  // namespace

// The reduction against the two loops. The loops themselves are run in full
// up to |M| = 2^20; above that they take too long, so every binade up to
// 2^56 is checked through their defining property instead: a step of the
// loop does not change the result. Chains that start just above a power of
// two and step down past it carry the agreement from each binade into the
// next one up.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ephem/constants.h"
#include "ephem/mean_anomaly.h"
#include "reference/plain_ephem.h"
#include "support/sharded.h"

namespace {

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

double ulps_away(double x, std::int64_t n) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) + static_cast<std::uint64_t>(n));
}

// A magnitude in binades from 2^low to 2^high: uniform within the binade, a
// few units of its last place from either end, or next to a multiple of
// two_pi.
double magnitude(std::mt19937_64& gen, int low, int high) {
  const int k = low + static_cast<int>(gen() % static_cast<std::uint64_t>(high - low + 1));
  const double base = std::ldexp(1.0, k);
  const std::int64_t near = static_cast<std::int64_t>(gen() % 64);
  switch (gen() % 4) {
    case 0: return ulps_away(base, near);
    case 1: return ulps_away(2.0 * base, -1 - near);
    case 2: {
      const double span = std::ldexp(std::uniform_real_distribution<double>(1, 2)(gen), k);
      const double turns = std::max(1.0, std::floor(span / two_pi));
      return ulps_away(turns * two_pi, near - 32);
    }
    default: return std::uniform_real_distribution<double>(base, 2.0 * base)(gen);
  }
}

double with_sign(std::mt19937_64& gen, double x) { return gen() % 2 == 0 ? x : -x; }

// The first n steps of the two loops.
double loop_steps(double M, int n) {
  for (int i = 0; i < n; ++i) {
    if (two_pi < M) {
      M = M - two_pi;
    } else if (M < 0.0) {
      M = M + two_pi;
    }
  }
  return M;
}

std::string compare(double M, double got, double want) {
  if (bits(got) == bits(want)) return {};
  return "M " + describe(M) + ": " + describe(got) + " vs " + describe(want);
}

TEST(ReduceAgainstPlain, FullLoopsUpTo2Pow20) {
  const std::uint64_t cases = heavy_cases(300'000);
  EXPECT_EQ(run_sharded(cases,
                        [](std::mt19937_64& gen, std::uint64_t n) {
                          for (std::uint64_t i = 0; i < n; ++i) {
                            const double M = with_sign(gen, magnitude(gen, -4, 20));
                            const std::string m = compare(M, reduce_mean_anomaly(M),
                                                          plain::reduce_mean_anomaly(M));
                            if (!m.empty()) return m;
                          }
                          return std::string();
                        }),
            "");
}

TEST(ReduceAgainstPlain, LoopStepsLeaveTheResultUpTo2Pow56) {
  const std::uint64_t cases = heavy_cases(2'000'000);
  EXPECT_EQ(run_sharded(cases,
                        [](std::mt19937_64& gen, std::uint64_t n) {
                          for (std::uint64_t i = 0; i < n; ++i) {
                            const double M = with_sign(gen, magnitude(gen, 3, 55));
                            const double later = loop_steps(M, 1 + static_cast<int>(gen() % 1000));
                            const std::string m =
                                compare(M, reduce_mean_anomaly(M), reduce_mean_anomaly(later));
                            if (!m.empty()) return m;
                          }
                          return std::string();
                        }),
            "");
}

TEST(ReduceAgainstPlain, ChainsAcrossEveryPowerOfTwoUpTo2Pow56) {
  // From a few hundred steps above 2^k, sometimes exactly on it, down into
  // the binade below.
  const std::uint64_t cases = heavy_cases(1'000'000);
  EXPECT_EQ(run_sharded(cases,
                        [](std::mt19937_64& gen, std::uint64_t n) {
                          for (std::uint64_t i = 0; i < n; ++i) {
                            const int k = 3 + static_cast<int>(gen() % 54);
                            const double base = std::ldexp(1.0, k);
                            const int above = k == 56 ? 0 : static_cast<int>(gen() % 300);
                            const double start = ulps_away(
                                base + above * two_pi, static_cast<std::int64_t>(gen() % 16));
                            const double M = with_sign(gen, std::min(start, 0x1p56));
                            const double later = loop_steps(M, above + 1 + static_cast<int>(gen() % 300));
                            const std::string m =
                                compare(M, reduce_mean_anomaly(M), reduce_mean_anomaly(later));
                            if (!m.empty()) return m;
                          }
                          return std::string();
                        }),
            "");
}

// Where the walk changes binade: the powers of two, the least value from
// which a step stays in the binade (2^k + two_pi), the most negative ones,
// and [64, 128), where two_pi is a whole number of units and one half.
TEST(ReduceAgainstPlain, BinadeEdgesAgainstFullLoops) {
  std::vector<double> values;
  for (int k = 3; k <= 20; ++k) {
    const double base = std::ldexp(1.0, k);
    for (std::int64_t n = -3; n <= 3; ++n) {
      values.push_back(ulps_away(base, n));
      values.push_back(ulps_away(base + two_pi, n));
      values.push_back(ulps_away(2.0 * base - two_pi, n));
    }
  }
  std::mt19937_64 gen(11);
  for (int i = 0; i < 20000; ++i) {
    // Odd and even units of [64, 128), and the same just below and above it.
    const double x = std::uniform_real_distribution<double>(60.0, 132.0)(gen);
    values.push_back(x);
    values.push_back(ulps_away(x, 1));
  }
  for (const double v : values) {
    for (const double M : {v, -v}) {
      EXPECT_EQ(compare(M, reduce_mean_anomaly(M), plain::reduce_mean_anomaly(M)), "");
    }
  }
}

// Above 2^20 the same edges, by the loop's own step.
TEST(ReduceAgainstPlain, BinadeEdgesUpTo2Pow56ByTheStep) {
  for (int k = 20; k <= 56; ++k) {
    const double base = std::ldexp(1.0, k);
    for (std::int64_t n = -3; n <= 3; ++n) {
      for (const double v : {ulps_away(base, n), ulps_away(base + two_pi, n),
                             ulps_away(2.0 * base - two_pi, n)}) {
        for (const double M : {std::min(v, 0x1p56), -std::min(v, 0x1p56)}) {
          for (const int steps : {1, 2, 3, 1000}) {
            EXPECT_EQ(compare(M, reduce_mean_anomaly(M),
                              reduce_mean_anomaly(loop_steps(M, steps))),
                      "");
          }
        }
      }
    }
  }
}

}  // namespace

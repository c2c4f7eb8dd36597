// The reduction's fixed points and boundaries, each against the two loops.
#include "ephem/mean_anomaly.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ephem/constants.h"
#include "reference/plain_ephem.h"
#include "support/sharded.h"

namespace {

// Comparing bit patterns tells 0.0 from -0.0 and lets a NaN match an identical NaN; comparing the
// doubles with == would do neither.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

struct reduce_case {
  const char* name;
  double M;
  double expected;
};

class Reduce : public testing::TestWithParam<reduce_case> {};

// The literal expectation would catch an error that the function and its reference share; the
// second comparison ties the two to each other.
TEST_P(Reduce, AsTheLoopsLeaveIt) {
  const reduce_case& c = GetParam();
  const double got = reduce_mean_anomaly(c.M);
  EXPECT_EQ(bits(got), bits(c.expected)) << describe(got) << " vs " << describe(c.expected);
  EXPECT_EQ(bits(got), bits(plain::reduce_mean_anomaly(c.M)));
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// -1e-17 takes one addition, and the sum rounds to two_pi because doubles there lie about 8.9e-16
// apart. -8.0 takes two: first about -1.717, then about 4.566. The lambda's result becomes part of
// the test name, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reduce,
    testing::Values(reduce_case{"zero_stays", 0.0, 0.0},
                    reduce_case{"minus_zero_stays", -0.0, -0.0},
                    reduce_case{"two_pi_stays", two_pi, two_pi},
                    reduce_case{"just_above_two_pi", std::nextafter(two_pi, 8.0),
                                std::nextafter(two_pi, 8.0) - two_pi},
                    reduce_case{"tiny_negative_becomes_two_pi", -1e-17, two_pi},
                    reduce_case{"minus_two_pi_becomes_zero", -two_pi, 0.0},
                    reduce_case{"eight", 8.0, 8.0 - two_pi},
                    reduce_case{"minus_eight", -8.0, (-8.0 + two_pi) + two_pi},
                    reduce_case{"not_a_number_passes", nan, nan},
                    reduce_case{"infinity_is_not_a_number", inf, nan},
                    reduce_case{"minus_infinity_is_not_a_number", -inf, nan},
                    reduce_case{"beyond_2_56_by_fmod", 0x1p60, std::fmod(0x1p60, two_pi)},
                    reduce_case{"beyond_minus_2_56_by_fmod", -0x1p60,
                                std::fmod(-0x1p60, two_pi) + two_pi}),
    [](const testing::TestParamInfo<reduce_case>& info) { return info.param.name; });

TEST(Reduce, BinadeBoundariesWithinReachOfTheLoops) {
  // Both sides of every power of two from 2^-2 to 2^20, and of the tie
  // binade [64, 128) where round-half-even picks the amount.
  for (int k = -2; k <= 20; ++k) {
    // M backs off three doubles towards zero and then walks outwards, so the six values are three
    // short of the power, the power itself and two past it. At 2^20 the reference loop already
    // makes about 167,000 subtractions.
    for (double sign : {1.0, -1.0}) {
      double M = sign * std::ldexp(1.0, k);
      for (int i = 0; i < 3; ++i) M = std::nextafter(M, 0.0);
      for (int i = 0; i < 6; ++i, M = std::nextafter(M, sign * inf)) {
        ASSERT_EQ(bits(reduce_mean_anomaly(M)), bits(plain::reduce_mean_anomaly(M)))
            << describe(M);
      }
    }
  }
}

}  // namespace

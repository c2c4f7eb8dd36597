// kepler stops early only on an exact repeat; the 100th iterate must come
// out as the plain 100 steps give it.
#include "ephem/kepler.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "reference/plain_ephem.h"
#include "support/sharded.h"

namespace {

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

enum class ending { fixed_point, cycle_at_even_step, cycle_at_odd_step, no_repeat };

// How the plain iteration from (e, m) ends: the first step k at which
// iterate k repeats iterate k - 1 (a fixed point) or iterate k - 2.
ending ending_of(double e, double m) {
  double E[101] = {m};
  for (int k = 1; k <= 100; ++k) {
    E[k] = e * std::sin(E[k - 1]) + m;
    if (bits(E[k]) == bits(E[k - 1])) return ending::fixed_point;
    if (k >= 2 && bits(E[k]) == bits(E[k - 2]))
      return k % 2 == 0 ? ending::cycle_at_even_step : ending::cycle_at_odd_step;
  }
  return ending::no_repeat;
}

struct kepler_case {
  const char* name;
  double e, m;
  ending expected;
};

class KeplerEnding : public testing::TestWithParam<kepler_case> {};

TEST_P(KeplerEnding, GivesThePlainHundredthIterate) {
  const kepler_case& c = GetParam();
  ASSERT_EQ(ending_of(c.e, c.m), c.expected) << "the case no longer exercises its ending";
  double fast, plain_ea;
  kepler(c.e, c.m, fast);
  plain::kepler(c.e, c.m, plain_ea);
  EXPECT_EQ(bits(fast), bits(plain_ea)) << describe(fast) << " vs " << describe(plain_ea);
}

// In a 2-cycle the 100th iterate is one of two values, chosen by the parity
// of the step that closed the cycle. A not-a-number repeats at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeplerEnding,
    testing::Values(
        kepler_case{"circular", 0.0, 1.0, ending::fixed_point},
        kepler_case{"perihelion", 0.5, 0.0, ending::fixed_point},
        kepler_case{"perihelion_minus_zero", 0.5, -0.0, ending::fixed_point},
        kepler_case{"not_a_number", 0.5, std::numeric_limits<double>::quiet_NaN(),
                    ending::fixed_point},
        kepler_case{"converges", 0.3, 2.0, ending::fixed_point},
        kepler_case{"oscillates_odd", 0.5, 2.0, ending::cycle_at_odd_step},
        kepler_case{"oscillates_even", 0.5, 2.2, ending::cycle_at_even_step},
        kepler_case{"slow_near_aphelion", 0.8, 3.0, ending::no_repeat},
        kepler_case{"comet_near_perihelion", 0.97, 0.01, ending::no_repeat}),
    [](const testing::TestParamInfo<kepler_case>& info) { return info.param.name; });

}  // namespace

#include "ephem/mean_anomaly.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ephem/constants.h"

// Within the binade [2^k, 2^(k+1)) every double is a multiple a*u of its
// unit u = 2^(k-52), with 2^52 <= a < 2^53. A step x - two_pi whose exact
// result stays in the binade rounds to the grid of u, so it subtracts
// two_pi rounded to a multiple of u: the same whole number s of units at
// every such step. Only where two_pi/u ends in exactly one half (the binade
// [64, 128)) does the amount depend on a, through round-half-even; every
// result is then even, and from an even a the amount is the even one of the
// two candidates, again the same at every step. So the steps inside a
// binade can be counted and taken at once; the step that leaves it is taken
// as the loop takes it. Rounding to nearest is symmetric, so the second loop
// on a negative M walks -M down exactly as the first walks a positive M.

namespace {

// Above this magnitude a step of two_pi no longer changes M.
constexpr double last_reducible = 0x1p56;
// Below this magnitude the loops take at most two steps.
constexpr double short_reach = 8.0;

constexpr int fraction_bits = 52;
constexpr std::uint64_t hidden_bit = std::uint64_t{1} << fraction_bits;
constexpr std::uint64_t fraction_mask = hidden_bit - 1;
constexpr int exponent_bias = 1023 + fraction_bits;  // of the unit u

// A positive normal double as a * 2^q with 2^52 <= a < 2^53.
struct scaled {
  std::uint64_t a;
  int q;
};

scaled split(double x) {
  const std::uint64_t b = std::bit_cast<std::uint64_t>(x);
  return {(b & fraction_mask) | hidden_bit, static_cast<int>(b >> fraction_bits) - exponent_bias};
}

double join(std::uint64_t a, int q) {
  return std::bit_cast<double>((static_cast<std::uint64_t>(q + exponent_bias) << fraction_bits) |
                               (a & fraction_mask));
}

// The first loop on x in [8, 2^56], stopped at its first value below 8.
double walk_down(double x) {
  const scaled turn = split(two_pi);
  while (x >= short_reach) {
    const scaled here = split(x);
    // two_pi in units of u: whole part, remainder and one half, the last two
    // in units of two_pi's own last place. x lies one to 54 binades above
    // two_pi, so 1 <= shift <= 54.
    const int shift = here.q - turn.q;
    const std::uint64_t whole = turn.a >> shift;
    const std::uint64_t rest = turn.a - (whole << shift);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    std::uint64_t amount = rest < half ? whole : whole + 1;
    if (rest == half) {
      if (here.a % 2 != 0) {
        x = x - two_pi;
        continue;
      }
      amount = whole % 2 == 0 ? whole : whole + 1;
    }
    // A step stays in the binade while its exact result is at least 2^k:
    // a - two_pi/u >= 2^52, that is a >= lowest. (Only at x = 2^56 is the
    // amount 0, and there a is below lowest.)
    const std::uint64_t lowest = hidden_bit + whole + (rest != 0 ? 1 : 0);
    if (here.a >= lowest) {
      const std::uint64_t steps = (here.a - lowest) / amount + 1;
      x = join(here.a - steps * amount, here.q);
    }
    x = x - two_pi;
  }
  return x;
}

}  // namespace

double reduce_mean_anomaly(double M) {
  if (!(two_pi < M) && !(M < 0.0)) return M;
  if (std::isinf(M)) return std::numeric_limits<double>::quiet_NaN();
  if (std::fabs(M) > last_reducible) {
    M = std::fmod(M, two_pi);
    return M < 0.0 ? M + two_pi : M;
  }
  if (M >= short_reach) M = walk_down(M);
  if (M <= -short_reach) M = -walk_down(-M);
  while (two_pi < M) M = M - two_pi;
  while (M < 0.0) M = M + two_pi;
  return M;
}

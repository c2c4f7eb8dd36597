#include "ephem/mean_anomaly.h"

#include <array>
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
// two candidates, again the same at every step. A step whose exact result
// falls below 2^k lands in the binade below (for k >= 4) and rounds there:
// it is the first step of that binade, subtracting its amount from a value
// that its grid holds exactly (2a units of half the size).
//
// So the first loop, on x in [8, 2^56], is: in units of the binade, while a
// is at least the binade's lowest value (exact x - two_pi >= 2^k) subtract
// its amount; then double a and go on in the binade below. What is left in
// a binade is lowest - amount + r with r = (a - lowest) mod amount; one
// binade down that value, doubled, gives (c + 2r) mod amount' with a
// constant c, and 2r < amount' + 1, so a single conditional subtraction
// takes the place of the division. Only the binade where the walk begins
// needs a true remainder, and that one is a multiplication. The walk stops
// in [8, 16) below 8 + two_pi, and the loops themselves take the last
// steps. Rounding to nearest is symmetric, so the second loop on a negative
// M walks -M down exactly as the first walks a positive M.

namespace {

// Above this magnitude a step of two_pi no longer changes M.
constexpr double last_reducible = 0x1p56;
// Below this magnitude the loops take at most two steps.
constexpr double short_reach = 8.0;

constexpr int fraction_bits = 52;
constexpr std::uint64_t hidden_bit = std::uint64_t{1} << fraction_bits;
constexpr std::uint64_t fraction_mask = hidden_bit - 1;
constexpr int exponent_bias = 1023 + fraction_bits;  // of the unit u

// The first binade walked, [8, 16), and the last, [2^56, 2^57), which holds
// only 2^56 itself.
constexpr int lowest_binade = 3;
constexpr int highest_binade = 56;

// One binade of the first loop, in its units u.
struct binade_walk {
  std::uint64_t lowest;  // the least a from which a step stays in the binade
  std::uint64_t amount;  // what every such step subtracts
  // n / amount = (n * magic) >> shift for every n < 2^53 (Granlund and
  // Montgomery: magic = ceil(2^shift / amount), shift = 53 + ceil(log2
  // amount)).
  std::uint64_t magic;
  int shift;
  // Arriving from the binade above, which leaves above.lowest -
  // above.amount + r, a is at least lowest here and the remainder is
  // (carry + 2r) mod amount, with carry = (2 * (above.lowest -
  // above.amount) - lowest) mod amount.
  std::uint64_t carry;
  bool tie;  // two_pi/u ends in one half: an odd a first takes one step
};

using walk_table = std::array<binade_walk, highest_binade - lowest_binade + 1>;

walk_table walks_of_two_pi() {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(two_pi);
  const std::uint64_t turn = (bits & fraction_mask) | hidden_bit;
  const int turn_q = static_cast<int>(bits >> fraction_bits) - exponent_bias;
  walk_table table{};
  for (int k = lowest_binade; k <= highest_binade; ++k) {
    binade_walk& w = table[static_cast<std::size_t>(k - lowest_binade)];
    // two_pi in units of u = 2^(k-52): whole part, remainder and one half,
    // the last two in units of two_pi's own last place. The binade lies one
    // to 54 binades above two_pi's, so 1 <= shift <= 54.
    const int shift = (k - fraction_bits) - turn_q;
    const std::uint64_t whole = turn >> shift;
    const std::uint64_t rest = turn - (whole << shift);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    w.tie = rest == half;
    // Rounded to nearest; at a tie the even a that every step then has
    // takes the even one of the two candidates.
    w.amount = rest < half || (w.tie && whole % 2 == 0) ? whole : whole + 1;
    // a - two_pi/u >= 2^52, that is a >= lowest. (Only at 2^56 is the
    // amount 0, and there a is below lowest.)
    w.lowest = hidden_bit + whole + (rest != 0 ? 1 : 0);
    if (w.amount == 0) continue;
    int log2_ceil = 0;
    while ((std::uint64_t{1} << log2_ceil) < w.amount) ++log2_ceil;
    w.shift = fraction_bits + 1 + log2_ceil;
    const unsigned __int128 power = static_cast<unsigned __int128>(1) << w.shift;
    w.magic = static_cast<std::uint64_t>((power + w.amount - 1) / w.amount);
    if (k == lowest_binade) continue;
    // The binade below: from 2 * (above.lowest - above.amount + r).
    binade_walk& below = table[static_cast<std::size_t>(k - 1 - lowest_binade)];
    below.carry = (2 * (w.lowest - w.amount) - below.lowest) % below.amount;
  }
  return table;
}

const walk_table walks = walks_of_two_pi();

const binade_walk& walk_of(int k) { return walks[static_cast<std::size_t>(k - lowest_binade)]; }

// The first loop on x in [8, 2^56], stopped once a step would leave [8, 16).
double walk_down(double x) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  int k = static_cast<int>(bits >> fraction_bits) - exponent_bias + fraction_bits;
  std::uint64_t a = (bits & fraction_mask) | hidden_bit;
  if (walk_of(k).tie && a % 2 != 0) {
    // One step to an even a, or into the binade below.
    x = x - two_pi;
    if (x < short_reach) return x;
    bits = std::bit_cast<std::uint64_t>(x);
    k = static_cast<int>(bits >> fraction_bits) - exponent_bias + fraction_bits;
    a = (bits & fraction_mask) | hidden_bit;
  }
  if (a < walk_of(k).lowest) {
    if (k == lowest_binade) return x;
    a *= 2;
    --k;
  }
  const binade_walk& top = walk_of(k);
  const std::uint64_t n = a - top.lowest;
  const std::uint64_t q =
      static_cast<std::uint64_t>((static_cast<unsigned __int128>(n) * top.magic) >> top.shift);
  std::uint64_t r = n - q * top.amount;
  for (int j = k - 1; j >= lowest_binade; --j) {
    const binade_walk& w = walk_of(j);
    r = w.carry + 2 * r;
    if (r >= w.amount) r -= w.amount;
  }
  const binade_walk& last = walk_of(lowest_binade);
  const std::uint64_t left = last.lowest - last.amount + r;
  return std::bit_cast<double>((static_cast<std::uint64_t>(lowest_binade + 1023) << fraction_bits) |
                               (left & fraction_mask));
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

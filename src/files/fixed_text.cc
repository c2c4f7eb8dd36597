#include "files/fixed_text.h"

#include <bit>
#include <charconv>
#include <cstdint>

namespace {

constexpr double integer_limit = 0x1p33;
constexpr int decimal_limit = 9;
constexpr std::uint64_t powers_of_ten[decimal_limit + 1] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// magnitude * 10^decimals rounded to a whole number, ties to even, for
// magnitude < 2^33 and decimals <= 9, so that the result is below 2^63.
// magnitude = m * 2^-s exactly, and m * 10^decimals < 2^83 is exact in 128
// bits, so the rounding sees the exact remainder.
std::uint64_t scaled_round(double magnitude, int decimals) {
  const std::uint64_t b = std::bit_cast<std::uint64_t>(magnitude);
  const int biased = static_cast<int>(b >> 52);
  const std::uint64_t fraction = b & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t m = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int s = 1075 - (biased == 0 ? 1 : biased);  // at least 20 below 2^33
  const unsigned __int128 n = static_cast<unsigned __int128>(m) * powers_of_ten[decimals];
  if (s >= 128) return 0;  // n < 2^83: less than half of 2^s
  const unsigned __int128 q = n >> s;
  const unsigned __int128 rest = n - (q << s);
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (s - 1);
  const bool up = rest > half || (rest == half && (q & 1) != 0);
  return static_cast<std::uint64_t>(q) + (up ? 1 : 0);
}

}  // namespace

char* fixed_text(char* first, char* last, double magnitude, int decimals) {
  if (!(magnitude < integer_limit) || decimals > decimal_limit) {
    const auto [end, error] =
        std::to_chars(first, last, magnitude, std::chars_format::fixed, decimals);
    return error == std::errc() ? end : nullptr;
  }
  std::uint64_t q = scaled_round(magnitude, decimals);
  // The digits from the right, at least decimals + 1 of them.
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + q % 10);
    q /= 10;
  } while (q != 0 || count <= decimals);
  const int length = count + (decimals > 0 ? 1 : 0);
  if (last - first < length) return nullptr;
  char* p = first;
  for (int i = count - 1; i >= 0; --i) {
    if (i == decimals - 1) *p++ = '.';
    *p++ = digits[i];
  }
  return p;
}

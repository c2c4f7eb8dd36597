// The digits of a fixed-point field for the magnitudes every field of the
// ephemeris line holds, in integer arithmetic: the value scaled and rounded
// once, then its digits written two at a time from a table of pairs.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace f_field_digits {

// The magnitudes and decimals that scaled_round takes.
inline constexpr double magnitude_limit = 0x1p33;
inline constexpr int decimal_limit = 9;

inline constexpr std::uint64_t powers_of_ten[decimal_limit + 2] = {
    1,       10,       100,       1000,       10000,      100000,
    1000000, 10000000, 100000000, 1000000000, 10000000000};

inline constexpr char pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// magnitude * 10^decimals rounded to a whole number, ties to even, for
// magnitude < 2^33 and decimals <= 9, so that the result is below 2^63.
// magnitude = m * 2^-s exactly, and m * 10^decimals < 2^83 is exact in 128
// bits, so the rounding sees the exact remainder.
[[gnu::noinline]] inline std::uint64_t exact_scaled_round(double magnitude, int decimals) {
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

// The same, from the binary64 product where that is safe. The product
// differs from the exact one by at most 2^-52 of its own size, so the two
// round alike unless the product's fraction lies within that distance of
// one half; only then is the exact form called. Below 2^51 the product's
// fraction is exact.
[[gnu::always_inline]] inline std::uint64_t scaled_round(double magnitude, int decimals) {
  const double product = magnitude * static_cast<double>(powers_of_ten[decimals]);
  // product < 2^63: the signed conversions, which are single instructions.
  const std::int64_t below = static_cast<std::int64_t>(product);
  const double fraction = product - static_cast<double>(below);
  if (std::fabs(fraction - 0.5) <= product * 0x1p-52) [[unlikely]]
    return exact_scaled_round(magnitude, decimals);
  return static_cast<std::uint64_t>(below) + (fraction > 0.5 ? 1 : 0);
}

// The count digits of x < 10^count, zeros in front, ending at end; returns
// their start. They are written from the front: a lone digit first when
// count is odd, then pairs. Each is taken off x by one division by a power
// of ten, which is a constant once count is (the function is inlined with
// the field's decimals).
[[gnu::always_inline]] inline char* put_digits(char* end, std::uint32_t x, int count) {
  char* p = end - count;
  char* const start = p;
  if (count % 2 != 0) {
    const std::uint32_t scale = static_cast<std::uint32_t>(powers_of_ten[count - 1]);
    const std::uint32_t top = x / scale;
    *p++ = static_cast<char>('0' + top);
    x -= top * scale;
    --count;
  }
#pragma GCC unroll 5
  for (; count > 0; count -= 2) {
    const std::uint32_t scale = static_cast<std::uint32_t>(powers_of_ten[count - 2]);
    const std::uint32_t pair = x / scale;
    std::memcpy(p, pairs + 2 * pair, 2);
    p += 2;
    x -= pair * scale;
  }
  return start;
}

// x in decimal, at least one digit, ending at end; returns its start.
template <typename unsigned_int>
[[gnu::always_inline]] inline char* put_number(char* end, unsigned_int x) {
  while (x >= 100) {
    end -= 2;
    std::memcpy(end, pairs + 2 * (x % 100), 2);
    x /= 100;
  }
  if (x >= 10) {
    end -= 2;
    std::memcpy(end, pairs + 2 * x, 2);
    return end;
  }
  *--end = static_cast<char>('0' + x);
  return end;
}

// write_short: the field of value in out[0, width), as format_f_field gives
// it, for a finite magnitude below 2^33 and at most 9 decimals; out must
// hold blanks already. Returns false, having written nothing, for any other
// value.
[[gnu::always_inline]] inline bool write_short(double value, int width, int decimals, char* out) {
  const double magnitude = std::fabs(value);
  if (!(magnitude < magnitude_limit) || decimals > decimal_limit) [[unlikely]]
    return false;
  const std::uint64_t q = scaled_round(magnitude, decimals);
  const std::uint64_t whole = q / powers_of_ten[decimals];
  const std::uint64_t fraction = q - whole * powers_of_ten[decimals];
  // A negative value that rounds to zero is written as zero.
  const bool minus = value < 0.0 && q != 0;
  // Room left for the digits before the point; whole < 2^33 has at most 10.
  const int room = width - decimals - 1 - (minus ? 1 : 0);
  const bool fits = room >= 1 && (room > 10 || whole < powers_of_ten[room]);
  // A leading zero is dropped only where that alone makes the text fit.
  const bool zero_dropped = room == 0 && whole == 0;
  if (!fits && !zero_dropped) [[unlikely]] {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return true;
  }
  // fraction < 10^9 and, but for the widest values, whole < 2^32: the
  // digits in 32-bit arithmetic.
  char* p = put_digits(out + width, static_cast<std::uint32_t>(fraction), decimals);
  *--p = '.';
  if (!zero_dropped)
    p = whole <= UINT32_MAX ? put_number(p, static_cast<std::uint32_t>(whole)) : put_number(p, whole);
  if (minus) p[-1] = '-';
  return true;
}

}  // namespace f_field_digits

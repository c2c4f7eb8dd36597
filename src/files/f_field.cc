#include "files/f_field.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "files/f_field_digits.h"

namespace {

// Every other value: not a number, infinities, magnitudes from 2^33 and
// more than 9 decimals, through std::to_chars.
void format_long_f_field(double value, int width, int decimals, char* out) {
  const bool negative = value < 0.0;
  // Not a number keeps its sign bit for the conversion ("-nan"); every
  // other value, minus zero included, is converted without its sign.
  const double magnitude = std::isnan(value) ? value : std::fabs(value);

  // Room for the largest binary64 in fixed notation (309 digits before the
  // point) with the decimals of any field this program renders, and the
  // point that "%#" adds at 0 decimals. A text that would not fit here could
  // not fit a field either.
  char text[400];
  const auto [end, error] = std::to_chars(text, text + sizeof text - 1, magnitude,
                                          std::chars_format::fixed, decimals);
  if (error != std::errc()) {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return;
  }
  int n = static_cast<int>(end - text);
  if (decimals == 0 && std::isfinite(magnitude)) text[n++] = '.';

  bool minus = negative;
  if (minus && std::string_view(text, static_cast<std::size_t>(n)).find_first_not_of("0.") ==
                   std::string_view::npos)
    minus = false;

  const char* digits = text;
  int needed = n + (minus ? 1 : 0);
  if (needed > width && text[0] == '0' && needed - 1 == width) {
    ++digits;
    --needed;
  }
  if (needed > width) {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return;
  }
  const int blanks = width - needed;
  std::memset(out, ' ', static_cast<std::size_t>(blanks));
  char* p = out + blanks;
  if (minus) *p++ = '-';
  std::memcpy(p, digits, static_cast<std::size_t>(n - (digits - text)));
}

}  // namespace

void format_f_field(double value, int width, int decimals, char* out) {
  std::memset(out, ' ', static_cast<std::size_t>(width));
  if (!f_field_digits::write_short(value, width, decimals, out))
    format_long_f_field(value, width, decimals, out);
}

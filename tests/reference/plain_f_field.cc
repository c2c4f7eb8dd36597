/*
 * Renders doubles as right-aligned fixed-width fields through snprintf, and a row as ten such
 * fields end to end. A value too wide for its field becomes asterisks, so the columns after it
 * stay in place.
 */
#include "plain_f_field.h"

#include <cstdio>
#include <cstring>

namespace plain {

void format_f_field(double value, int width, int decimals, char* out) {
  const bool negative = value < 0.0;
  // -0 is rendered as 0; not a number keeps its sign bit for the conversion.
  const double magnitude = negative ? -value : (value == 0.0 ? 0.0 : value);

  char text[400];
  const int n = std::snprintf(text, sizeof text, "%#.*f", decimals, magnitude);
  const bool fits_buffer = n > 0 && static_cast<std::size_t>(n) < sizeof text;

  bool minus = negative;
  // A negative value that rounds to zero loses its sign: -0.001 with 2 decimals gives 0.00,
  // nothing but zeros and the point.
  if (minus && fits_buffer && std::strspn(text, "0.") == static_cast<std::size_t>(n)) minus = false;

  const char* digits = text;
  int needed = n + (minus ? 1 : 0);
  // The zero before the point is dropped only when that one character makes the field fit: -0.5
  // with width 3 and 1 decimal needs 4 characters and becomes -.5.
  if (fits_buffer && needed > width && text[0] == '0' && needed - 1 == width) {
    ++digits;
    --needed;
  }
  if (!fits_buffer || needed > width) {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return;
  }
  const int blanks = width - needed;
  std::memset(out, ' ', static_cast<std::size_t>(blanks));
  char* p = out + blanks;
  if (minus) *p++ = '-';
  std::memcpy(p, digits, static_cast<std::size_t>(n - (digits - text)));
}

void render_row(const ephem_row& row, char* line) {
  struct field {
    double value;
    int width, decimals;
  };
  const field fields[10] = {{row.day, 12, 2},        {row.ra_hours, 12, 6},
                            {row.dec_deg, 12, 6},    {row.ecl_lon_deg, 12, 6},
                            {row.ecl_lat_deg, 12, 6}, {row.sun_dist, 11, 6},
                            {row.obs_dist, 11, 6},   {row.elong_deg, 8, 3},
                            {row.phase_deg, 8, 3},   {row.illum_frac, 6, 3}};
  for (const field& f : fields) {
    format_f_field(f.value, f.width, f.decimals, line);
    line += f.width;
  }
}

}  // namespace plain

/*
 * Renders a row as text by pairing its ten values with a table of widths and decimals, each field
 * starting where the widths before it end.
 */
#include "files/ephemeris_line.h"

#include <cstring>
#include <utility>

#include "files/f_field.h"
#include "files/f_field_digits.h"

namespace {

struct field_layout {
  int width;
  int decimals;
};
constexpr field_layout layout[10] = {{12, 2}, {12, 6}, {12, 6}, {12, 6}, {12, 6},
                                     {11, 6}, {11, 6}, {8, 3},  {8, 3},  {6, 3}};

// Field 7, for example, starts at 5 * 12 + 2 * 11 = 82.
constexpr int start_of(std::size_t field) {
  int start = 0;
  for (std::size_t i = 0; i < field; ++i) start += layout[i].width;
  return start;
}
static_assert(start_of(10) == line_length);

// Each field with its width and decimals as constants, over the blanks of
// the whole line; the rare value that needs more goes to format_f_field.
template <std::size_t... field>
void render_fields(const double (&values)[10], char* line, std::index_sequence<field...>) {
  (
      [&] {
        constexpr field_layout f = layout[field];
        char* out = line + start_of(field);
        // False, with nothing written, means not a number, an infinity or a magnitude from 2^33; a
        // value too wide gives asterisks and true.
        if (!f_field_digits::write_short(values[field], f.width, f.decimals, out))
          format_f_field(values[field], f.width, f.decimals, out);
      }(),
      ...);
}

}  // namespace

void render_row(const ephem_row& row, char* line) {
  // Must keep the order of layout, since the index alone pairs them.
  const double values[10] = {row.day,         row.ra_hours,    row.dec_deg,  row.ecl_lon_deg,
                             row.ecl_lat_deg, row.sun_dist,    row.obs_dist, row.elong_deg,
                             row.phase_deg,   row.illum_frac};
  // write_short does not store a field's leading blanks, so they must be here first.
  std::memset(line, ' ', line_length);
  render_fields(values, line, std::make_index_sequence<10>());
}

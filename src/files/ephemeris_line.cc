#include "files/ephemeris_line.h"

#include "files/f_field.h"

namespace {

struct field_layout {
  int width;
  int decimals;
};
constexpr field_layout layout[10] = {{12, 2}, {12, 6}, {12, 6}, {12, 6}, {12, 6},
                                     {11, 6}, {11, 6}, {8, 3},  {8, 3},  {6, 3}};

}  // namespace

void render_row(const ephem_row& row, char* line) {
  const double values[10] = {row.day,         row.ra_hours,    row.dec_deg,  row.ecl_lon_deg,
                             row.ecl_lat_deg, row.sun_dist,    row.obs_dist, row.elong_deg,
                             row.phase_deg,   row.illum_frac};
  for (int i = 0; i < 10; ++i) {
    format_f_field(values[i], layout[i].width, layout[i].decimals, line);
    line += layout[i].width;
  }
}

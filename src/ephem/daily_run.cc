#include "ephem/daily_run.h"

#include <cstdint>

#include "ephem/constants.h"
#include "ephem/daily_step.h"
#include "files/element_file.h"
#include "files/ephemeris_file.h"
#include "runtime/fatal.h"

namespace {

void to_radians(orbit_elements& b) {
  for (double* v : {&b.incl, &b.argperi, &b.node, &b.m0}) *v = (pi * *v) / 180.0;
}

}  // namespace

void daily_run() {
  run_input in = read_element_file();
  to_radians(in.observed);
  to_radians(in.observer);
  open_ephemeris_file();

  const run_geometry geometry = geometry_of(in);
  double day = in.start_day - 1.0;
  std::int32_t done = 0;
  // Two days at a time, whose computations overlap; the odd day last.
  for (; in.day_count - done >= 2; done += 2) {
    const double first = day + 1.0;
    day = first + 1.0;
    ephem_row row1, row2;
    rows_of_two_days(geometry, first, day, row1, row2);
    write_ephem_row(row1);
    write_ephem_row(row2);
  }
  if (done < in.day_count) {
    day = day + 1.0;
    write_ephem_row(row_of_day(geometry, day));
  }

  close_ephemeris_file();
  stop_run("");
}

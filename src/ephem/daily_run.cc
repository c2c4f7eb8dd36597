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

  const body_constants constants1 = constants_of(in.observed);
  const body_constants constants2 = constants_of(in.observer);
  const rotation equator = rotation_by(-obliquity);
  double day = in.start_day - 1.0;
  for (std::int32_t i = 0; i < in.day_count; ++i) {
    day = day + 1.0;
    const body_place place1 = place_of(in.observed, constants1, day);
    const body_place place2 = place_of(in.observer, constants2, day);
    write_ephem_row(observe(day, place1, place2, equator));
  }

  close_ephemeris_file();
  stop_run("");
}

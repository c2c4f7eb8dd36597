/*
 * Carries the run from elements to finished table: the elements are read before the table is
 * opened, and the rows come from several threads or from each_row.
 */
#include "ephem/daily_run.h"

#include <cstdint>

#include "ephem/daily_step.h"
#include "ephem/parallel_run.h"
#include "files/element_file.h"
#include "files/ephemeris_file.h"
#include "runtime/fatal.h"

void daily_run() {
  run_input in = read_element_file();
  angles_to_radians(in.observed);
  angles_to_radians(in.observer);
  open_ephemeris_file();

  const run_geometry geometry = geometry_of(in);
  // One day early, because each_row steps before it computes: start_day 100 gives 99 here and 100
  // in the first row.
  double day = in.start_day - 1.0;
  const int workers = worker_count(in.day_count);
  if (workers == 1 || !write_days_in_parallel(geometry, day, in.day_count, workers)) {
    each_row(geometry, day, in.day_count, write_ephem_row);
  }

  close_ephemeris_file();
  stop_run("");
}

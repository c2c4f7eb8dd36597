/*
 * Runs the job from reading the elements to stopping, with rows written by threads or by each_row.
 */
#include "ephem/run/daily_run.h"

#include "ephem/daily_step.h"
#include "ephem/days.h"
#include "ephem/run/threaded_run.h"
#include "files/element_file.h"
#include "files/ephemeris_file.h"
#include "runtime/ending.h"

void daily_run() {
  const run_input in = read_element_file();
  open_ephemeris_file();

  const run_geometry geometry = geometry_of(in);
  double day = day_before_first(in.start_day);
  const int workers = worker_count(in.day_count);
  // False means no thread started and no row was written, so each_row can begin from the same day.
  if (workers == 1 || !write_days_threaded(geometry, day, in.day_count, workers)) {
    each_row(geometry, day, in.day_count, write_ephem_row);
  }

  close_ephemeris_file();
  stop_run("");
}

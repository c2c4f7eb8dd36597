// keptab: tabulates, day by day, one body of the solar system as seen from
// another. Reads datos.dat, appends to NOVU.DAT; takes no arguments.
#include <cfenv>
#include <cstdlib>

#include "ephem/daily_run.h"
#include "runtime/fatal.h"
#include "runtime/io_state.h"

int main() {
  // Rounding to nearest with every exception masked: 0/0 gives not a
  // number and x/0 an infinity, never a trap.
  std::fesetenv(FE_DFL_ENV);
  io_init();
  std::atexit(close_all_units);
  daily_run();
}

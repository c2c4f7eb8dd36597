// keptab: tabulates, day by day, one body of the solar system as seen from
// another. Reads datos.dat, appends to NOVU.DAT; takes no arguments but
// --help or --version alone.
#include <cfenv>
#include <cstdlib>

#include "ephem/run/daily_run.h"
#include "runtime/ending.h"
#include "runtime/io_state.h"
#include "runtime/signals.h"
#include "runtime/standard_descriptors.h"
#include "runtime/usage.h"

int main(int argc, char** argv) {
  install_fatal_report();
  open_closed_standard_descriptors();
  ignore_write_signals();
  if (const int status = answer_help_or_version(argc, argv); status >= 0) return status;

  // Linux itself turns floating-point and integer division faults into
  // SIGFPE and an access violation into SIGSEGV, so there is no fault
  // filter to install. SIGSEGV keeps its default action: an access
  // violation ends the process with no message and no closing.

  // Rounding to nearest with every exception masked: 0/0 gives not a
  // number and x/0 an infinity, never a trap.
  std::fesetenv(FE_DFL_ENV);
  install_signal_handlers();
  io_init();
  std::atexit(close_all_units);
  daily_run();
}

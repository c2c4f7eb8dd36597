// keptab_plain: the whole run with the plain arithmetic and renderer of the
// test tree, to time beside keptab. It reads datos.dat with the program's
// reader and appends the same lines to NOVU.DAT through a buffered stdio
// stream; its failures are not reported as keptab reports them.
#include <cfenv>
#include <cstdint>
#include <cstdio>

#include "files/element_file.h"
#include "reference/plain_ephem.h"
#include "reference/plain_f_field.h"
#include "runtime/ending.h"
#include "runtime/io_state.h"

int main() {
  install_fatal_report();
  std::fesetenv(FE_DFL_ENV);
  io_init();
  const run_input in = read_element_file();
  const orbit observed = plain::to_radians(in.observed);
  const orbit observer = plain::to_radians(in.observer);
  std::FILE* out = std::fopen("NOVU.DAT", "ab");
  if (!out) return 1;
  static char buffer[1 << 16];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);

  const plain::body_motion motion1 = plain::motion_of(observed);
  const plain::body_motion motion2 = plain::motion_of(observer);
  double day = in.start_day - 1.0;
  char line[106];
  line[104] = '\r';
  line[105] = '\n';
  for (std::int32_t i = 0; i < in.day_count; ++i) {
    day = day + 1.0;
    plain::render_row(plain::observe(day, plain::place_of(observed, motion1, day),
                                     plain::place_of(observer, motion2, day)),
                      line);
    std::fwrite(line, 1, sizeof line, out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

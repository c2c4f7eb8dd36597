// End-to-end: the program's table, byte for byte, against the rows that the
// plain arithmetic and the plain renderer give for the same elements.
#include <gtest/gtest.h>

#include <string>

#include "element_files.h"
#include "program_run.h"
#include "reference/plain_ephem.h"
#include "reference/plain_f_field.h"
#include "run_checks.h"
#include "support/bodies.h"

namespace {

const orbit_elements circular{1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 2451545.0, 0.0};

struct table_case {
  const char* name;
  run_input in;
};

class RowsAgainstPlain : public testing::TestWithParam<table_case> {};

TEST_P(RowsAgainstPlain, TableIsTheSameByteForByte) {
  const run_input& in = GetParam().in;
  scratch_dir dir;
  dir.write("datos.dat", element_file(in));
  const run_result r = run_keptab(dir.path());
  ASSERT_TRUE(r.exited && r.exit_status == 0) << r.err;

  std::string expected;
  for (const ephem_row& row : plain::daily_rows(in)) {
    char line[104];
    plain::render_row(row, line);
    expected.append(line, sizeof line).append("\r\n");
  }
  expect_same_lines(dir.read("NOVU.DAT"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowsAgainstPlain,
    testing::Values(
        table_case{"mars_from_earth", {mars, earth, 2451545.0, 3000}},
        table_case{"comet_through_perihelion", {comet, earth, 2446470.5 - 60.0, 120}},
        // M of the observed body crosses 2^20 within the run.
        table_case{"far_from_the_epoch", {close_in, earth, 2451545.0 + 681'450.0, 100}},
        table_case{"day_crosses_2_pow_21", {mars, earth, 2097152.0 - 50.5, 100}},
        table_case{"circular_observer", {mars, circular, 2451545.0, 11}}),
    [](const testing::TestParamInfo<table_case>& info) { return info.param.name; });

}  // namespace

// End-to-end: a long run with worker threads writes the table of the
// one-thread run byte for byte, whatever the number of workers.
#include <gtest/gtest.h>

#include <string>

#include "element_files.h"
#include "program_run.h"
#include "run_checks.h"
#include "support/bodies.h"
#include "thread_counts.h"

namespace {

struct table_case {
  const char* name;
  run_input in;
};

void PrintTo(const table_case& c, std::ostream* os) { *os << c.name; }

// The table a run leaves, with KEPTAB_THREADS set to threads.
std::string table_of(const run_input& in, const std::string& threads) {
  scratch_dir dir;
  dir.write("datos.dat", element_file(in));
  const run_result r =
      run_keptab(dir.path(), {.environment = {{"KEPTAB_THREADS", threads}}});
  EXPECT_TRUE(r.exited && r.exit_status == 0) << r.err;
  EXPECT_EQ(r.err, "");
  return dir.read("NOVU.DAT");
}

class ThreadedRun : public testing::TestWithParam<table_case> {};

TEST_P(ThreadedRun, WritesTheOneThreadTable) {
  const run_input& in = GetParam().in;
  const std::string one_thread = table_of(in, "1");
  ASSERT_EQ(one_thread.size(), static_cast<std::size_t>(in.day_count) * 106);
  // 3 and 7 workers share the blocks out unevenly; an invalid count is
  // ignored, leaving one worker a core.
  for (const char* threads : {"3", "7", "0", "many"}) {
    SCOPED_TRACE(threads);
    expect_same_lines(table_of(in, threads), one_thread);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadedRun,
    testing::Values(
        table_case{"mars_from_earth", {mars, earth, 2451545.0, 20000}},
        table_case{"comet_through_perihelia", {comet, earth, 2446470.5 - 60.0, 12000}},
        // 10^6 days from the epoch M of the observed body is near 1.5e6.
        table_case{"far_from_the_epoch", {close_in, earth, 2451545.0 + 1e6, 8000}},
        // The day counts up from (0.015 - 1) + 1 by the additions of the
        // one-thread loop: every day is near a tie of its two decimals, and
        // half the blocks would start on another day, one rounding apart,
        // if a block's first day were (0.015 - 1) + 618 b + 1. The last
        // block of lines is a full one.
        table_case{"fractional_first_day", {mars, earth, 0.015, 10 * 618}},
        // From 2^53 on, day + 1 rounds back to 2^53: the days stop growing
        // after 1000 lines, where a first day counted per block would not.
        table_case{"where_adding_one_stops", {mars, earth, 9007199254740992.0 - 1000.0, 5000}}),
    [](const testing::TestParamInfo<table_case>& info) { return info.param.name; });

}  // namespace

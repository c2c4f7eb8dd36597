// End-to-end: the four handled signals, sent with kill to a long run at
// several points, and a run started with SIGINT ignored; each with one
// thread and with workers.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "element_files.h"
#include "program_run.h"
#include "run_checks.h"
#include "thread_counts.h"

namespace {

// Far more than any case lets finish: even writer-bound, at the file
// system's pace, the run takes a good part of a second, so a test held up
// under load still finds it running when it sends the signal.
constexpr int long_run_days = 3000000;

// How much of the table is on disk when the signal is sent.
struct point_case {
  const char* name;
  std::uintmax_t bytes;
};

const point_case points[] = {
    {"first_bytes", 1},
    {"eighth_mib", 128 * 1024},
    {"half_mib", 512 * 1024},
};

void PrintTo(const point_case& c, std::ostream* os) { *os << c.name; }

class SignalDuringRun
    : public testing::TestWithParam<std::tuple<ending_case, point_case, int>> {};

TEST_P(SignalDuringRun, EndsWithItsMessageAndOnlyWholeLinesOfTheRun) {
  const auto& [ending, point, threads] = GetParam();
  scratch_dir dir;
  dir.write("datos.dat", mars_file(long_run_days));
  program_process run(dir.path(), with_threads(threads));
  const std::uintmax_t seen = wait_for_table(dir, point.bytes);
  ASSERT_GE(seen, point.bytes) << "the table did not grow";
  ASSERT_EQ(::kill(run.pid(), ending.signal_number), 0);
  const run_result r = run.wait();

  expect_ending(r, ending);
  EXPECT_EQ(r.err, ending.message);
  EXPECT_EQ(r.out, "");
  expect_lines_of_an_unfinished_run(dir.read("NOVU.DAT"), seen, long_run_days);
}

INSTANTIATE_TEST_SUITE_P(
    KillAtSeveralPoints, SignalDuringRun,
    testing::Combine(testing::ValuesIn(endings), testing::ValuesIn(points),
                     testing::ValuesIn(thread_counts)),
    [](const testing::TestParamInfo<SignalDuringRun::ParamType>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
             "_" + threads_name(std::get<2>(info.param));
    });

class IgnoredInterrupt : public testing::TestWithParam<int> {};

TEST_P(IgnoredInterrupt, LetsTheRunComplete) {
  // SIGINT goes out every 100 microseconds from the start to the end, so
  // some land before the handlers are installed and some during the loop.
  // The run is long enough to take tens of milliseconds, and the first
  // signal goes out before the first look, so even a test held up under
  // load sends some.
  constexpr int days = 200000;
  scratch_dir dir;
  dir.write("datos.dat", mars_file(days));
  program_process run(dir.path(), with_threads(GetParam(), {.ignore_sigint = true}));
  int sent = 0;
  do {
    if (::kill(run.pid(), SIGINT) == 0) ++sent;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  } while (running(run.pid()));
  const run_result r = run.wait();
  EXPECT_GT(sent, 0);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(first_difference(dir.read("NOVU.DAT"), first_lines(days)), -1);
}

INSTANTIATE_TEST_SUITE_P(Threads, IgnoredInterrupt, testing::ValuesIn(thread_counts),
                         [](const testing::TestParamInfo<int>& info) {
                           return threads_name(info.param);
                         });

}  // namespace

// End-to-end: a run whose every write(2) to NOVU.DAT may be interrupted or
// cut short still writes the same file byte for byte; one whose writes fail
// reports the system's error and leaves whole lines only. The long runs go
// with one thread and with workers.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "element_files.h"
#include "program_run.h"
#include "run_checks.h"
#include "thread_counts.h"

namespace {

class InterruptedWrites : public testing::TestWithParam<int> {};

TEST_P(InterruptedWrites, ShortCountsAndInterruptionsAreRetried) {
  constexpr int days = threaded_run_days;  // several full buffers and a partial last one
  scratch_dir plain;
  plain.write("datos.dat", mars_file(days));
  const run_result undisturbed = run_keptab(plain.path(), with_threads(1));
  ASSERT_TRUE(undisturbed.exited && undisturbed.exit_status == 0) << undisturbed.err;

  scratch_dir dir;
  dir.write("datos.dat", mars_file(days));
  // The sanitizers want their run-time first among the loaded libraries;
  // the interposer only passes calls on, so the order does not matter here.
  const run_result r = run_keptab(
      dir.path(), with_threads(GetParam(), {.environment = {{"LD_PRELOAD", WRITE_INTERPOSER},
                                                            {"ASAN_OPTIONS",
                                                             "verify_asan_link_order=0"}}}));
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0);
  unsigned long interrupted = 0, shortened = 0;
  ASSERT_EQ(std::sscanf(r.err.c_str(), "write interposer: %lu interrupted, %lu short",
                        &interrupted, &shortened),
            2)
      << r.err;
  EXPECT_GT(interrupted, 0u);
  EXPECT_GT(shortened, 0u);
  EXPECT_TRUE(dir.read("NOVU.DAT") == plain.read("NOVU.DAT")) << "the tables differ";
}

INSTANTIATE_TEST_SUITE_P(Threads, InterruptedWrites, testing::ValuesIn(thread_counts),
                         [](const testing::TestParamInfo<int>& info) {
                           return threads_name(info.param);
                         });

TEST(WriteFaults, ErrorNumbersAbove99CarryTheSystemsText) {
  // EDQUOT is 122 on Linux, inside the range of the report's own codes.
  scratch_dir dir;
  dir.write("datos.dat", mars_file(3));
  const run_result r = run_keptab(
      dir.path(), {.environment = {{"LD_PRELOAD", WRITE_INTERPOSER},
                                   {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                                   {"WRITE_INTERPOSER_ERRNO", std::to_string(EDQUOT)}}});
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.term_signal, SIGABRT);
  EXPECT_EQ(r.err,
            "write: Disk quota exceeded\n"
            "apparent state: unit 2 named NOVU.DAT\n"
            "lately writing sequential formatted external IO\n");
  EXPECT_EQ(dir.read("NOVU.DAT"), "");
}

// The device takes the first pass bytes, cutting short the write that
// crosses them, and then fails every write with the error number, or
// stores nothing and returns 0 when it is 0.
struct device_case {
  const char* name;
  int error_number;
  std::string first_line;
};

void PrintTo(const device_case& c, std::ostream* os) { *os << c.name; }

class FailingDevice : public testing::TestWithParam<std::tuple<device_case, int>> {};

TEST_P(FailingDevice, AfterAShortWriteReportsAndCutsBackThePartialLine) {
  constexpr int pass = 100000;  // not a whole number of lines
  // More blocks of lines than the workers' ring holds (8 blocks of 618
  // lines a worker), and a device that stalls before it fails, so that the
  // workers fill the ring and wait for a free slot when the write fails:
  // they must be woken to stop.
  constexpr int days = 50000;
  const auto& [c, threads] = GetParam();
  scratch_dir dir;
  dir.write("datos.dat", mars_file(days));
  const run_result r = run_keptab(
      dir.path(),
      with_threads(threads,
                   {.environment = {{"LD_PRELOAD", WRITE_INTERPOSER},
                                    {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                                    {"WRITE_INTERPOSER_PASS", std::to_string(pass)},
                                    {"WRITE_INTERPOSER_ERRNO", std::to_string(c.error_number)},
                                    {"WRITE_INTERPOSER_STALL_MS", "100"}},
                    .alarm_seconds = 20}));
  expect_abort(r);
  EXPECT_EQ(r.err, c.first_line + write_report_state);
  EXPECT_EQ(dir.read("NOVU.DAT"), first_lines(pass / disk_line));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailingDevice,
    testing::Combine(
        testing::Values(device_case{"no_space", ENOSPC, "write: No space left on device\n"},
                        device_case{"write_stores_nothing", 0, "write: Input/output error\n"}),
        testing::ValuesIn(thread_counts)),
    [](const testing::TestParamInfo<FailingDevice::ParamType>& info) {
      return std::string(std::get<0>(info.param).name) + "_" +
             threads_name(std::get<1>(info.param));
    });

}  // namespace

// End-to-end: the four handled signals, sent with kill to a long run at
// several points, and a run started with SIGINT ignored; each with one
// thread and with workers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <thread>

#include "element_files.h"
#include "program_run.h"
#include "thread_counts.h"

namespace {

constexpr std::size_t disk_line = 106;  // 104 characters and CR LF
constexpr int long_run_days = 300000;   // far more than any case lets finish

// Waits until NOVU.DAT in dir holds at least min_bytes and returns its size
// then; gives up after ten seconds and returns what there was.
std::uintmax_t wait_for_table(const scratch_dir& dir, std::uintmax_t min_bytes) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::error_code missing;
    const std::uintmax_t size = std::filesystem::file_size(dir.path() / "NOVU.DAT", missing);
    if (!missing && size >= min_bytes) return size;
    if (std::chrono::steady_clock::now() > give_up) return missing ? 0 : size;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// The first k lines of an uninterrupted one-thread run. The rows depend on
// the day alone, so a run of k days gives exactly those lines.
std::string first_lines(int k) {
  scratch_dir dir;
  dir.write("datos.dat", mars_file(k));
  const run_result r = run_keptab(dir.path(), with_threads(1));
  EXPECT_TRUE(r.exited && r.exit_status == 0) << r.err;
  return dir.read("NOVU.DAT");
}

// The index of the first line in which two tables differ, or -1; keeps a
// failure message short where the tables are megabytes.
long first_difference(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<long>(i / disk_line);
  return a.size() == b.size() ? -1 : static_cast<long>(n / disk_line);
}

struct ending_case {
  const char* name;
  int signal_number;
  std::string message;
  bool exits;  // with status 1; otherwise killed by SIGABRT
};

const ending_case endings[] = {
    {"SIGINT", SIGINT, "Interrupt\n", true},
    {"SIGTERM", SIGTERM, "Killed\n", true},
    {"SIGABRT", SIGABRT, "IOT Trap\n", false},
    {"SIGFPE", SIGFPE, "Floating Exception\n", false},
};

void PrintTo(const ending_case& c, std::ostream* os) { *os << c.name; }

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

  if (ending.exits) {
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 1);
  } else {
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.term_signal, SIGABRT);
  }
  EXPECT_EQ(r.err, ending.message);
  EXPECT_EQ(r.out, "");

  const std::string table = dir.read("NOVU.DAT");
  ASSERT_EQ(table.size() % disk_line, 0u) << "a torn line";
  EXPECT_GE(table.size(), seen) << "lines on disk before the signal were lost";
  const int lines = static_cast<int>(table.size() / disk_line);
  ASSERT_LT(lines, long_run_days) << "the signal came after the end";
  EXPECT_EQ(first_difference(table, first_lines(lines)), -1) << "of " << lines << " lines";
}

INSTANTIATE_TEST_SUITE_P(
    KillAtSeveralPoints, SignalDuringRun,
    testing::Combine(testing::ValuesIn(endings), testing::ValuesIn(points),
                     testing::ValuesIn(thread_counts)),
    [](const testing::TestParamInfo<SignalDuringRun::ParamType>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
             "_" + threads_name(std::get<2>(info.param));
    });

// Whether the process has not yet ended; leaves it to be waited for.
bool running(pid_t pid) {
  siginfo_t info = {};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

class IgnoredInterrupt : public testing::TestWithParam<int> {};

TEST_P(IgnoredInterrupt, LetsTheRunComplete) {
  // SIGINT goes out every 100 microseconds from the start to the end, so
  // some land before the handlers are installed and some during the loop.
  constexpr int days = threaded_run_days;
  scratch_dir dir;
  dir.write("datos.dat", mars_file(days));
  program_process run(dir.path(), with_threads(GetParam(), {.ignore_sigint = true}));
  int sent = 0;
  while (running(run.pid())) {
    if (::kill(run.pid(), SIGINT) == 0) ++sent;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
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

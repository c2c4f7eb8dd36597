/*
 * Watches a table grow, asks after a child's state without reaping it, and checks finished runs
 * and their tables. The table checks work in units of disk_line bytes and rest on
 * first_difference; for a run cut short, the expected lines come from a fresh complete run of just
 * as many days.
 */
#include "run_checks.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "element_files.h"
#include "thread_counts.h"

std::uintmax_t wait_for_table(const scratch_dir& dir, std::uintmax_t min_bytes) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::error_code missing;
    // The error code keeps a table not yet created from throwing; it counts as not ready, and as 0
    // bytes at the deadline.
    const std::uintmax_t size = std::filesystem::file_size(dir.path() / "NOVU.DAT", missing);
    if (!missing && size >= min_bytes) return size;
    if (std::chrono::steady_clock::now() > give_up) return missing ? 0 : size;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

std::string first_lines(int k) {
  scratch_dir dir;
  dir.write("datos.dat", mars_file(k));
  const run_result r = run_keptab(dir.path(), with_threads(1));
  EXPECT_TRUE(r.exited && r.exit_status == 0) << r.err;
  return dir.read("NOVU.DAT");
}

long first_difference(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<long>(i / disk_line);
  return a.size() == b.size() ? -1 : static_cast<long>(n / disk_line);
}

bool running(pid_t pid) {
  // With WNOHANG, waitid also returns 0 when the child has not ended, and then si_pid stays 0.
  siginfo_t info = {};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

bool stopped(pid_t pid) {
  siginfo_t info = {};
  // WEXITED is included so that a child that ends instead of stopping does not leave this call
  // waiting forever.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0)
    if (errno != EINTR) return false;
  return info.si_code == CLD_STOPPED;
}

void expect_abort(const run_result& r) {
  EXPECT_FALSE(r.exited) << "exit status " << r.exit_status;
  EXPECT_EQ(r.term_signal, SIGABRT);
}

void expect_ending(const run_result& r, const ending_case& ending) {
  if (ending.exits) {
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 1);
  } else {
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.term_signal, SIGABRT);
  }
}

void expect_lines_of_an_unfinished_run(const std::string& table, std::uintmax_t seen,
                                       int run_days) {
  ASSERT_EQ(table.size() % disk_line, 0u) << "a torn line";
  EXPECT_GE(table.size(), seen) << "lines on disk before the end were lost";
  const int lines = static_cast<int>(table.size() / disk_line);
  ASSERT_LT(lines, run_days) << "the run was not stopped";
  EXPECT_EQ(first_difference(table, first_lines(lines)), -1) << "of " << lines << " lines";
}

void expect_same_lines(const std::string& table, const std::string& expected) {
  // Equal sizes come first, so the differing line starts inside both tables and neither substr can
  // throw.
  ASSERT_EQ(table.size(), expected.size());
  const long line = first_difference(table, expected);
  if (line < 0) return;
  const std::size_t at = static_cast<std::size_t>(line) * disk_line;
  EXPECT_EQ(table.substr(at, disk_line), expected.substr(at, disk_line)) << "line " << line + 1;
}

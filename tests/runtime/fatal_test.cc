/*
 * Checks what report_fatal writes to standard error and that it ends the process by SIGABRT. Each
 * report runs inside EXPECT_EXIT, in a child process, so neither the abort nor the changed
 * io_state reaches the test runner. Both helpers reset io_state and call io_init before they
 * report.
 */
#include "runtime/ending.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "runtime/fatal.h"
#include "runtime/io_state.h"

namespace {

void report_with_fresh_state(int code, const char* context) {
  io_state = io_state_record{};
  io_init();
  report_fatal(code, context);
}

TEST(ReportFatal, FirstLineByCode) {
  struct first_line_case {
    int code;
    const char* expected;
  };
  const first_line_case cases[] = {
      {-1, "ctx: end of file\n"},
      {-2, "ctx: illegal error number -2\n"},
      // The first and last codes with a text of their own, and the one past.
      {100, "ctx: error in format\n"},
      {132, "ctx: Temporary file name \\(TMPDIR\\?\\) too long\n"},  // ( ? ) escaped: a pattern
      {133, "ctx: illegal error number 133\n"},
      {127, "ctx: can't write file\n"},
      {2, "ctx: No such file or directory\n"},
  };
  // Anchored at both ends, so output before or after these three lines fails the case.
  for (const first_line_case& c : cases) {
    // No unit has been used: the state line says so.
    EXPECT_EXIT(report_with_fresh_state(c.code, "ctx"), testing::KilledBySignal(SIGABRT),
                std::string("^") + c.expected +
                    "apparent state: internal I/O\nlately writing direct unformatted internal IO\n$")
        << c.code;
  }
}

void report_during_report() {
  io_state = io_state_record{};
  io_init();
  // This closer runs once the first report has written its state lines, so code 113 arrives while
  // -1 is still being reported.
  connect_unit(3, "other", [](bool) { report_fatal(113, "second"); });
  report_fatal(-1, "first");
}

// The second report adds no state lines of its own, and with no signal handler installed here
// nothing follows the notice.
TEST(ReportFatal, ReportDuringAReportWritesItsFirstLineAndTheNotice) {
  EXPECT_EXIT(report_during_report(), testing::KilledBySignal(SIGABRT),
              "lately writing direct unformatted internal IO\n"
              "second: out of free space\n"
              "report_fatal: a fatal error was met while another was being reported$");
}

}  // namespace

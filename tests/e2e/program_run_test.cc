// The harness itself: a program that cannot be started fails the test with
// the step and the system's reason, not with a bare exit status.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "program_run.h"

namespace {

TEST(Harness, ChildThatCannotStartSaysWhy) {
  static run_result r;  // EXPECT_NONFATAL_FAILURE's statement sees no locals
  const char* const why = "chdir to /nonexistent/keptab-scratch: No such file or directory";
  EXPECT_NONFATAL_FAILURE(r = run_keptab("/nonexistent/keptab-scratch"),
                          "keptab did not start: chdir to /nonexistent/keptab-scratch: No such "
                          "file or directory");
  EXPECT_EQ(r.start_failure, why);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 127);
}

}  // namespace

// The unit tests' main: keptab's own fatal report is installed first, as
// keptab's main does, so that the reader, the writer and the report itself
// end as they do in the program.
#include <gtest/gtest.h>

#include "runtime/ending.h"

int main(int argc, char** argv) {
  install_fatal_report();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

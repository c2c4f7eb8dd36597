// End-to-end: complete runs of the built program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "element_files.h"
#include "program_run.h"

namespace {

// The first three days of the Mars example, as the program must write them.
const std::string mars_day1 =
    "  2451545.00   22.035291  -13.178678  327.976063   -1.067593   1.391159   1.849566  "
    "47.605  31.467 0.926\r\n";
const std::string mars_day2 =
    "  2451546.00   22.084760  -12.897334  328.751823   -1.055098   1.391684   1.854984  "
    "47.361  31.317 0.927\r\n";
const std::string mars_day3 =
    "  2451547.00   22.134120  -12.614055  329.527545   -1.042559   1.392223   1.860405  "
    "47.118  31.166 0.928\r\n";

void expect_clean_success(const run_result& r) {
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(Run, WritesOneCrLfLinePerDayAndNothingElse) {
  scratch_dir dir;
  dir.write("datos.dat", mars_file(3));
  expect_clean_success(run_keptab(dir.path()));
  EXPECT_EQ(dir.read("NOVU.DAT"), mars_day1 + mars_day2 + mars_day3);
  EXPECT_EQ(dir.read("datos.dat"), mars_file(3));
}

TEST(Run, MarsOnTheFirstDayStandsNearRa22hDecMinus13) {
  // Published place of Mars, geocentric, 2000 January 1.5: RA 22h 02m,
  // Dec -13.2 degrees; the model drops light time and perturbations.
  scratch_dir dir;
  dir.write("datos.dat", mars_file(1));
  expect_clean_success(run_keptab(dir.path()));
  const std::string line = dir.read("NOVU.DAT");
  EXPECT_NEAR(std::stod(line.substr(12, 12)), 22.03, 0.02);
  EXPECT_NEAR(std::stod(line.substr(24, 12)), -13.2, 0.1);
}

TEST(Run, AppendsAfterTheLastByteOfEarlierContent) {
  scratch_dir dir;
  dir.write("datos.dat", mars_file(2));
  expect_clean_success(run_keptab(dir.path()));
  dir.write("datos.dat", mars_file(3));
  expect_clean_success(run_keptab(dir.path()));
  EXPECT_EQ(dir.read("NOVU.DAT"), mars_day1 + mars_day2 + mars_day1 + mars_day2 + mars_day3);

  // An old last line without a line end is continued by the first new line.
  dir.write("NOVU.DAT", "old text");
  dir.write("datos.dat", mars_file(1));
  expect_clean_success(run_keptab(dir.path()));
  EXPECT_EQ(dir.read("NOVU.DAT"), "old text" + mars_day1);
}

TEST(Run, NoDayToTabulateCreatesAnEmptyFile) {
  for (const char* count : {"0", "-1", "-2147483648"}) {
    SCOPED_TRACE(count);
    scratch_dir dir;
    dir.write("datos.dat", mars_file("2451545.0", count));
    expect_clean_success(run_keptab(dir.path()));
    ASSERT_TRUE(dir.exists("NOVU.DAT"));
    EXPECT_EQ(dir.read("NOVU.DAT"), "");
  }
}

TEST(Run, FirstDayIsStartDayMinusOnePlusOne) {
  // 0.015 is just below 0.015 in binary64 and F12.2 shows it as 0.01;
  // (0.015 - 1) + 1 lands just above 0.015 and shows as 0.02.
  static_assert((0.015 - 1.0) + 1.0 > 0.015);
  scratch_dir dir;
  dir.write("datos.dat", mars_file("0.015", "1"));
  expect_clean_success(run_keptab(dir.path()));
  const std::string table = dir.read("NOVU.DAT");
  ASSERT_EQ(table.size(), 106u);
  EXPECT_EQ(table.substr(0, 12), "        0.02");
}

TEST(Run, ArgumentsAndAReadOnlyElementFileChangeNothing) {
  if (!file_modes_unavailable().empty()) GTEST_SKIP() << file_modes_unavailable();
  scratch_dir dir;
  dir.write("datos.dat", mars_file(3));
  ::chmod((dir.path() / "datos.dat").c_str(), 0444);
  give_to_unprivileged_user(dir.path());  // the table may be created
  expect_clean_success(
      run_keptab(dir.path(), {.unprivileged = true, .arguments = {"NOVU.DAT", "-h"}}));
  EXPECT_EQ(dir.read("NOVU.DAT"), mars_day1 + mars_day2 + mars_day3);
}

// --help and --version, each the only argument, answer on standard output
// and open no file: an element file beside them is neither read nor run.
TEST(Run, HelpAndVersionAloneAnswerWithoutOpeningAFile) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    scratch_dir dir;
    const run_result bare = run_keptab(dir.path(), {.arguments = {option}});
    // An open of this one would be refused, as a directory.
    std::filesystem::create_directory(dir.path() / "datos.dat");
    const run_result beside = run_keptab(dir.path(), {.arguments = {option}});
    for (const run_result& r : {bare, beside}) {
      EXPECT_TRUE(r.exited);
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(beside.out, bare.out);
    EXPECT_FALSE(dir.exists("NOVU.DAT"));
    if (std::string(option) == "--version") {
      EXPECT_EQ(bare.out, "keptab " KEPTAB_VERSION "\n");
    } else {
      EXPECT_TRUE(bare.out.starts_with("Usage: keptab\n")) << bare.out;
      for (const char* word : {"datos.dat", "NOVU.DAT", "no arguments", "keptab-check",
                               "keptab-elements", "keptab-plot", "keptab-events", "keptab-csv",
                               "man keptab"})
        EXPECT_NE(bare.out.find(word), std::string::npos) << word;
    }
  }
}

// Any other argument list, --help among others included, is ignored: a
// normal run, nothing on standard output.
TEST(Run, HelpOrVersionWithOtherArgumentsIsIgnored) {
  const std::vector<std::vector<std::string>> lists = {
      {"--help", "extra"}, {"extra", "--help"}, {"--version", "--help"},
      {"--help="},         {"-h"},              {"help"},
      {"--HELP"},          {"-V"},              {""}};
  for (const auto& arguments : lists) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    scratch_dir dir;
    dir.write("datos.dat", mars_file(3));
    expect_clean_success(run_keptab(dir.path(), {.arguments = arguments}));
    EXPECT_EQ(dir.read("NOVU.DAT"), mars_day1 + mars_day2 + mars_day3);
  }
}

TEST(Run, WriteOnlyTableKeepsItsLines) {
  if (!file_modes_unavailable().empty()) GTEST_SKIP() << file_modes_unavailable();
  scratch_dir dir;
  dir.write("datos.dat", mars_file(1));
  dir.write("NOVU.DAT", mars_day1);
  std::filesystem::path table = dir.path() / "NOVU.DAT";
  give_to_unprivileged_user(table);
  ::chmod(table.c_str(), 0222);
  expect_clean_success(run_keptab(dir.path(), {.unprivileged = true}));
  ::chmod(table.c_str(), 0644);  // the tests may be as unprivileged as the run
  EXPECT_EQ(dir.read("NOVU.DAT"), mars_day1 + mars_day1);
}

TEST(Run, ReadOnlyTableWithNoDayToWriteEndsNormally) {
  if (!file_modes_unavailable().empty()) GTEST_SKIP() << file_modes_unavailable();
  scratch_dir dir;
  dir.write("datos.dat", mars_file(0));
  dir.write("NOVU.DAT", mars_day1);
  ::chmod((dir.path() / "NOVU.DAT").c_str(), 0444);
  expect_clean_success(run_keptab(dir.path(), {.unprivileged = true}));
  EXPECT_EQ(dir.read("NOVU.DAT"), mars_day1);
}

}  // namespace

namespace {

TEST(Run, ValuesTheFileLeavesOutAreZero) {
  // The masses cut off by a slash, a null and a repeated null give the rows
  // of masses written as 0.
  const std::string observed = "1.52371034 0.09339410 1.84969142 286.49683150 49.55953891 ";
  const std::string observer = "1.00000261 0.01671123 -0.00001531 102.93768193 0.0 ";
  const std::string tail = "\n2451545.0\n4\n";
  scratch_dir written, left_out;
  written.write("datos.dat", observed + "19.39019754 2451545.0 0\n" + observer +
                                 "357.52688973 0 0" + tail);
  left_out.write("datos.dat", observed + "19.39019754 2451545.0 /\n" + observer +
                                  "357.52688973 2*" + tail);
  expect_clean_success(run_keptab(written.path()));
  expect_clean_success(run_keptab(left_out.path()));
  EXPECT_EQ(left_out.read("NOVU.DAT"), written.read("NOVU.DAT"));
  EXPECT_EQ(written.read("NOVU.DAT").size(), 4 * 106u);
}

}  // namespace

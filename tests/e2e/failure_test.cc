// End-to-end: every fatal report the program can be driven to, whole, with
// what it leaves on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "element_files.h"
#include "program_run.h"
#include "thread_counts.h"

namespace {

// Says "direct" because only record_write_start sets the sequential flag, and no write has started
// while the element file is being read.
const std::string element_read_state =
    "apparent state: unit 1 named datos.dat\n"
    "last format: list io\n"
    "lately reading direct formatted external IO\n";

// A read statement of the element file fails: the state names datos.dat
// and the free-form reads.
std::string read_report(const std::string& first_line) {
  return first_line + "\n" + element_read_state;
}

// The element file cannot be opened: no transfer has happened, so there
// is no format line.
std::string element_open_report(const std::string& first_line) {
  // record_open sets just the unit and the external flag. The other fields still have their
  // initial values, which print as writing, direct and unformatted.
  return first_line +
         "\napparent state: unit 1 named datos.dat\n"
         "lately writing direct unformatted external IO\n";
}

// NOVU.DAT cannot be opened: the state names unit 2 but still shows the
// reads of the element file.
std::string table_open_report(const std::string& first_line) {
  // The end of a list read clears only busy, and the open that follows changes only the unit, so
  // the format and direction of the last read are still there.
  return first_line +
         "\napparent state: unit 2 named NOVU.DAT\n"
         "last format: list io\n"
         "lately reading direct formatted external IO\n";
}

// Checks for death by SIGABRT rather than an exit status. Standard error is compared whole, so an
// extra line, such as the "IOT Trap" of the signal handler, fails the test.
void expect_abort(const run_result& r, const std::string& err) {
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.term_signal, SIGABRT);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, err);
}

// One malformed element file and the complete report expected for it. The name becomes part of the
// test's name, so it must be unique and hold only letters, digits and underscores.
struct element_case {
  const char* name;
  std::string datos;
  std::string report;
};

class BadElementFile : public testing::TestWithParam<element_case> {};

// The missing NOVU.DAT shows that the run ended before the table was opened, since opening would
// have created it.
TEST_P(BadElementFile, ReportsAndLeavesBothFilesAlone) {
  const element_case& c = GetParam();
  scratch_dir dir;
  dir.write("datos.dat", c.datos);
  expect_abort(run_keptab(dir.path()), c.report);
  EXPECT_EQ(dir.read("datos.dat"), c.datos);
  EXPECT_FALSE(dir.exists("NOVU.DAT"));
}

// These must stay below element_read_state: objects in one source file are initialised in order of
// definition, and read_report copies that string while they are being built.
const std::string eof_in_list = read_report("list in: end of file");
const std::string bad_number = read_report("invalid number: incomprehensible list input");
const std::string bad_repeat = read_report("bad repetition count: incomprehensible list input");
const std::string bad_exponent = read_report("exponent field: incomprehensible list input");
const std::string bad_integer = read_report("invalid integer: read unexpected character");

// Each read starts on a new line, so with all 18 values on one line the first read takes its
// eight, the rest of the line is dropped and the next read meets the end of the file. In the
// Ctrl-Z case the 3 after the control character is not read, which gives the same report as
// leaving the day count out. Its literal is split because "\x1a3" would be taken as a single
// hexadecimal escape.
INSTANTIATE_TEST_SUITE_P(
    Reports, BadElementFile,
    testing::Values(
        element_case{"empty", "", eof_in_list},
        element_case{"all_on_one_line",
                     "1 0.1 0 0 0 0 0 0 1 0.1 0 0 0 0 0 0 2451545 3\n", eof_in_list},
        element_case{"start_day_at_end_without_line_end",
                     mars_group + earth_group + "2451545.0", read_report("read start: end of file")},
        element_case{"start_day_at_end_with_line_end", mars_group + earth_group + "2451545.0\n",
                     eof_in_list},
        element_case{"repeat_at_end_of_file", "8*0", eof_in_list},
        element_case{"ctrl_z_ends_the_data", mars_group + earth_group + "2451545.0\n\x1a" "3\n",
                     eof_in_list},
        element_case{"day_count_with_point", mars_file("2451545.0", "10.0"), bad_integer},
        element_case{"day_count_with_exponent_letter", mars_file("2451545.0", "36e0"), bad_integer},
        element_case{"zero_repeat", "0*1\n", bad_repeat},
        element_case{"empty_repeat", "*1\n", bad_repeat},
        element_case{"negative_repeat", "-2*1\n", bad_repeat},
        element_case{"exponent_without_digits", "1.5e \n", bad_exponent},
        element_case{"sign_exponent_without_digits", "1.5e+ \n", bad_exponent},
        element_case{"nine_digit_exponent", "1.5e123456789\n", bad_exponent},
        element_case{"letter_after_an_earlier_value", "1.5q3 2\n", bad_number},
        element_case{"lone_cr_where_an_item_begins", "1 \r 2\n", bad_number},
        element_case{"word_where_a_value_stands", "one\n", bad_number}),
    [](const testing::TestParamInfo<element_case>& info) { return info.param.name; });

TEST(MissingElementFile, ReportsOpenFailureAndCreatesNothing) {
  scratch_dir dir;
  expect_abort(run_keptab(dir.path()), element_open_report("open: No such file or directory"));
  EXPECT_FALSE(dir.exists("NOVU.DAT"));
}

TEST(UnopenableElementFile, DirectoryAndUnreadableFileAreRefused) {
  if (!file_modes_unavailable().empty()) GTEST_SKIP() << file_modes_unavailable();
  scratch_dir dir;
  std::filesystem::create_directory(dir.path() / "datos.dat");
  expect_abort(run_keptab(dir.path()), element_open_report("open: Is a directory"));
  EXPECT_FALSE(dir.exists("NOVU.DAT"));

  // A second directory is used because datos.dat is already a directory in the first.
  scratch_dir locked;
  locked.write("datos.dat", mars_file(3));
  ::chmod((locked.path() / "datos.dat").c_str(), 0);
  // Permission bits do not stop a privileged process, so this run has to give up its privileges
  // for the open to fail.
  expect_abort(run_keptab(locked.path(), {.unprivileged = true}),
               element_open_report("open: Permission denied"));
  EXPECT_FALSE(locked.exists("NOVU.DAT"));
}

TEST(UnopenableTable, DirectoryIsRefusedEvenWithNoDayToWrite) {
  // With 0 days no line is ever written, so the report can only come from the open itself, which
  // happens whatever the day count.
  for (int days : {0, 3}) {
    scratch_dir dir;
    dir.write("datos.dat", mars_file(days));
    std::filesystem::create_directory(dir.path() / "NOVU.DAT");
    expect_abort(run_keptab(dir.path()), table_open_report("open: Is a directory"));
  }
}

TEST(UnopenableTable, DirectoryThatAdmitsNoNewFile) {
  if (!file_modes_unavailable().empty()) GTEST_SKIP() << file_modes_unavailable();
  scratch_dir dir;
  dir.write("datos.dat", mars_file(3));
  ::chmod(dir.path().c_str(), 0555);
  // Mode 0555 still allows datos.dat to be looked up and read, but creating NOVU.DAT needs write
  // permission on the directory. The report therefore names unit 2.
  expect_abort(run_keptab(dir.path(), {.unprivileged = true}),
               table_open_report("open: Permission denied"));
  EXPECT_FALSE(dir.exists("NOVU.DAT"));
}

TEST(UnopenableTable, PipeCannotBePositionedAtItsEnd) {
  scratch_dir dir;
  dir.write("datos.dat", mars_file(3));
  // A pipe has no file position, so moving to its end fails even though the name exists and is no
  // directory.
  ASSERT_EQ(::mkfifo((dir.path() / "NOVU.DAT").c_str(), 0666), 0);
  expect_abort(run_keptab(dir.path()), table_open_report("open: can't append to file"));
}

TEST(ReadOnlyTable, FirstWriteFailsAndTheFileIsUnchanged) {
  if (!file_modes_unavailable().empty()) GTEST_SKIP() << file_modes_unavailable();
  // A long run starts its workers only once the table is writable.
  for (int threads : thread_counts) {
    SCOPED_TRACE(threads);
    scratch_dir dir;
    // Three days are enough for the single-threaded case; the other counts get the long run, so
    // that the failure is also tried where workers would be used.
    dir.write("datos.dat", mars_file(threads == 1 ? 3 : threaded_run_days));
    dir.write("NOVU.DAT", "earlier lines\r\n");
    ::chmod((dir.path() / "NOVU.DAT").c_str(), 0444);
    // The open succeeds on a read-only table and the failure waits for the first write. By then
    // record_write_start has stored the format and set the sequential flag, so both appear here,
    // unlike in the open reports.
    expect_abort(run_keptab(dir.path(), with_threads(threads, {.unprivileged = true})),
                 "write start: can't write file\n"
                 "apparent state: unit 2 named NOVU.DAT\n"
                 "last format: (F12.2,4F12.6,2F11.6,2F8.3,F6.3)\n"
                 "lately writing sequential formatted external IO\n");
    EXPECT_EQ(dir.read("NOVU.DAT"), "earlier lines\r\n");
  }
}

TEST(FullDevice, LinesThatCannotBeWrittenAreAFatalReport) {
  // A short run reaches the device only when the file is closed; a long one
  // already while lines are handed over, with the write statement's format
  // still recorded.
  const std::string device_full = "write: No space left on device\n"
                                  "apparent state: unit 2 named NOVU.DAT\n";
  // Holds the part of the report that depends on the length of the run; the first two lines are
  // the same for both.
  struct full_case {
    int days;
    std::string rest;
  };
  // With 3 days the lines are still buffered when the last write statement ends, and
  // record_write_end has cleared the format before the close reaches the device, so no format line
  // is printed. In the long run the device fails between a write's start and its end, while the
  // format is still set.
  for (const full_case& c :
       {full_case{3, "lately writing sequential formatted external IO\n"},
        full_case{threaded_run_days, "last format: (F12.2,4F12.6,2F11.6,2F8.3,F6.3)\n"
                                     "lately writing sequential formatted external IO\n"}}) {
    for (int threads : thread_counts) {
      SCOPED_TRACE(std::to_string(c.days) + " days, " + threads_name(threads));
      scratch_dir dir;
      dir.write("datos.dat", mars_file(c.days));
      // /dev/full can be opened but refuses every write with "No space left on device". The link
      // makes the program reach it under the table's usual name.
      std::filesystem::create_symlink("/dev/full", dir.path() / "NOVU.DAT");
      expect_abort(run_keptab(dir.path(), with_threads(threads)), device_full + c.rest);
    }
  }
}

}  // namespace

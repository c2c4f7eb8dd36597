// End-to-end: runs in surroundings that could cost lines or put text where
// it does not belong: a standard error nobody reads, standard descriptors
// closed at the start, a second run appending to the same table, a full
// file system, the file-size limit, and an element file that is a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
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
constexpr std::uintmax_t signal_point = 128 * 1024;  // bytes on disk when it is sent

// A table that a failed write ended: before, then whole lines of the run,
// at least one.
void expect_earlier_then_whole_lines(const std::string& table, const std::string& before) {
  ASSERT_EQ(table.substr(0, before.size()), before) << "the earlier content changed";
  const std::string lines = table.substr(before.size());
  ASSERT_EQ(lines.size() % disk_line, 0u) << "the table ends in a partial line";
  ASSERT_GT(lines.size(), 0u);
  EXPECT_EQ(first_difference(lines, first_lines(static_cast<int>(lines.size() / disk_line))), -1);
}

// Sends the signal once the table has grown, and checks the ending and
// the table.
void signal_a_long_run(const ending_case& ending, const run_options& options) {
  scratch_dir dir;
  dir.write("datos.dat", mars_file(long_run_days));
  program_process run(dir.path(), options);
  const std::uintmax_t seen = wait_for_table(dir, signal_point);
  ASSERT_GE(seen, signal_point) << "the table did not grow";
  ASSERT_EQ(::kill(run.pid(), ending.signal_number), 0);
  const run_result r = run.wait();
  expect_ending(r, ending);
  expect_lines_of_an_unfinished_run(dir.read("NOVU.DAT"), seen, long_run_days);
}

class BrokenStandardError : public testing::TestWithParam<ending_case> {};

TEST_P(BrokenStandardError, SignalStillEndsTheRunWithItsLinesWritten) {
  signal_a_long_run(GetParam(), {.broken_stderr = true});
}

INSTANTIATE_TEST_SUITE_P(
    Signals, BrokenStandardError, testing::ValuesIn(endings),
    [](const testing::TestParamInfo<ending_case>& info) { return info.param.name; });

TEST(BrokenStandardError, FatalReportStillEndsByAbortWithWholeLines) {
  scratch_dir dir;
  dir.write("datos.dat", mars_file(5000));
  const run_result r =
      run_keptab(dir.path(), {.broken_stderr = true, .file_size_limit = 100 * 1024});
  expect_abort(r);
  expect_earlier_then_whole_lines(dir.read("NOVU.DAT"), "");
}

// With 0 and 1 open, datos.dat would be opened on descriptor 2 and take in
// the report of its own bad value; with more of them closed it would land
// below 2, where nothing is written.
TEST(ClosedStandardError, ReportGoesToNoDataFile) {
  scratch_dir dir;
  dir.write("datos.dat", "one\n");
  expect_abort(run_keptab(dir.path(), {.closed_descriptors = {2}}));
  EXPECT_EQ(dir.read("datos.dat"), "one\n");
  EXPECT_FALSE(dir.exists("NOVU.DAT"));
}

struct closed_case {
  const char* name;
  std::vector<int> descriptors;
};

void PrintTo(const closed_case& c, std::ostream* os) { *os << c.name; }

class ClosedStandardDescriptors : public testing::TestWithParam<closed_case> {};

TEST_P(ClosedStandardDescriptors, SignalMessageGoesToNoDataFile) {
  signal_a_long_run(endings[1], {.closed_descriptors = GetParam().descriptors});
}

// Standard error alone closed puts NOVU.DAT on descriptor 2; all three
// closed shows that each is filled in turn and the run goes on as usual.
INSTANTIATE_TEST_SUITE_P(
    Sets, ClosedStandardDescriptors,
    testing::Values(closed_case{"standard_error", {2}}, closed_case{"all_three", {0, 1, 2}}),
    [](const testing::TestParamInfo<closed_case>& info) { return info.param.name; });

TEST(OverlappingRuns, EveryLineOfBothRunsIsKept) {
  // Far more than it writes before it is stopped; two workers take about
  // 0.2 s for them, where one a core would be done in a few hundredths and
  // could end before a test held up under load stops it.
  constexpr int long_days = 300000;
  // Days of their own, so that the short run's lines can be told apart.
  const std::string short_elements = mars_file("3451545.0", "5");
  scratch_dir alone;
  alone.write("datos.dat", short_elements);
  const run_result alone_run = run_keptab(alone.path());
  ASSERT_TRUE(alone_run.exited && alone_run.exit_status == 0) << alone_run.err;
  const std::string short_lines = alone.read("NOVU.DAT");
  const std::string long_lines = first_lines(long_days);

  // The long run creates the table, or opens the one it finds for update.
  for (const bool table_exists : {false, true}) {
    SCOPED_TRACE(table_exists ? "an existing table" : "a new table");
    scratch_dir long_dir, short_dir;
    long_dir.write("datos.dat", mars_file(long_days));
    if (table_exists) long_dir.write("NOVU.DAT", "");
    short_dir.write("datos.dat", short_elements);
    std::filesystem::create_symlink(long_dir.path() / "NOVU.DAT", short_dir.path() / "NOVU.DAT");

    program_process long_run(long_dir.path(), with_threads(2));
    ASSERT_GE(wait_for_table(long_dir, signal_point), signal_point) << "the table did not grow";
    // The long run is held stopped while the short one goes, so that the
    // short one falls inside it however slow the machine is.
    ASSERT_EQ(::kill(long_run.pid(), SIGSTOP), 0);
    ASSERT_TRUE(stopped(long_run.pid())) << "the long run ended before it was stopped";
    const run_result second = run_keptab(short_dir.path());
    ASSERT_EQ(::kill(long_run.pid(), SIGCONT), 0);
    const run_result first = long_run.wait();
    EXPECT_TRUE(first.exited && first.exit_status == 0) << first.err;
    EXPECT_TRUE(second.exited && second.exit_status == 0) << second.err;

    std::string table = long_dir.read("NOVU.DAT");
    const std::size_t at = table.find(short_lines);
    ASSERT_NE(at, std::string::npos) << "the short run's lines are missing";
    EXPECT_EQ(at % disk_line, 0u) << "a torn line";
    EXPECT_LT(at + short_lines.size(), table.size()) << "the long run wrote nothing after it";
    table.erase(at, short_lines.size());
    EXPECT_EQ(first_difference(table, long_lines), -1);
  }
}

// A file system of 200 KiB mounted for the test, unmounted when it goes.
class small_file_system {
 public:
  explicit small_file_system(const std::filesystem::path& where) : path_(where) {
    std::filesystem::create_directory(path_);
    if (::mount("keptab-test", path_.c_str(), "tmpfs", 0, "size=200k,mode=0755") != 0)
      error_ = std::strerror(errno);
  }
  ~small_file_system() {
    if (error_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
  }
  small_file_system(const small_file_system&) = delete;
  small_file_system& operator=(const small_file_system&) = delete;

  const std::string& error() const { return error_; }

 private:
  std::filesystem::path path_;
  std::string error_;
};

TEST(FullFileSystem, FailedWriteLeavesTheLastWholeLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  for (int threads : thread_counts) {
    SCOPED_TRACE(threads_name(threads));
    scratch_dir dir;
    const small_file_system device(dir.path() / "fs");
    if (!device.error().empty()) GTEST_SKIP() << "cannot mount a tmpfs: " << device.error();
    const std::string earlier = "a line of an earlier run\r\n";
    std::ofstream(dir.path() / "fs" / "NOVU.DAT", std::ios::binary) << earlier;
    std::ofstream(dir.path() / "fs" / "datos.dat", std::ios::binary)
        << mars_file(threaded_run_days);

    const run_result r = run_keptab(dir.path() / "fs", with_threads(threads));
    expect_abort(r);
    EXPECT_EQ(r.err, "write: No space left on device\n" + write_report_state);
    expect_earlier_then_whole_lines(dir.read("fs/NOVU.DAT"), earlier);
  }
}

TEST(FileSizeLimit, IsAFatalReportAndTheLastWholeLineStays) {
  constexpr int limit = 100 * 1024;  // what "ulimit -f 100" sets
  for (int threads : thread_counts) {
    SCOPED_TRACE(threads_name(threads));
    scratch_dir dir;
    dir.write("datos.dat", mars_file(threaded_run_days));
    const run_result r =
        run_keptab(dir.path(), with_threads(threads, {.file_size_limit = limit}));
    expect_abort(r);
    EXPECT_EQ(r.err, "write: File too large\n" + write_report_state);
    const std::string table = dir.read("NOVU.DAT");
    EXPECT_EQ(table.size(), limit / disk_line * disk_line);
    expect_earlier_then_whole_lines(table, "");
  }
}

struct pipe_case {
  const char* name;
  std::string elements;
  bool completes;  // otherwise "list in: end of file"
};

void PrintTo(const pipe_case& c, std::ostream* os) { *os << c.name; }

class PipeAsElementFile : public testing::TestWithParam<pipe_case> {};

TEST_P(PipeAsElementFile, ReadsToTheEndOfTheStream) {
  const pipe_case& c = GetParam();
  scratch_dir dir;
  const std::filesystem::path fifo = dir.path() / "datos.dat";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  program_process run(dir.path(), {.alarm_seconds = 20});
  // The writing end opens once the program has opened the reading end.
  int fd = -1;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(fd, 0) << "the program never opened datos.dat: " << std::strerror(errno);
  ASSERT_EQ(::write(fd, c.elements.data(), c.elements.size()),
            static_cast<ssize_t>(c.elements.size()));
  ::close(fd);
  const run_result r = run.wait();

  if (c.completes) {
    EXPECT_TRUE(r.exited && r.exit_status == 0) << r.err;
    EXPECT_EQ(dir.read("NOVU.DAT"), first_lines(3));
  } else {
    expect_abort(r);
    EXPECT_EQ(r.err,
              "list in: end of file\n"
              "apparent state: unit 1 named datos.dat\n"
              "last format: list io\n"
              "lately reading direct formatted external IO\n");
    EXPECT_FALSE(dir.exists("NOVU.DAT"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PipeAsElementFile,
    testing::Values(pipe_case{"truncated", "1 2 3 4 5 6 7 8\n", false},
                    pipe_case{"complete", mars_file(3), true}),
    [](const testing::TestParamInfo<pipe_case>& info) { return info.param.name; });

}  // namespace

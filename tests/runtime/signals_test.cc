// In-process: the ends that need the program's own state or a fault of its
// own, each played in a forked child started as main starts the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "files/ephemeris_file.h"
#include "files/line_ring.h"
#include "runtime/ending.h"
#include "runtime/fatal.h"
#include "runtime/io_state.h"
#include "runtime/signals.h"

namespace fs = std::filesystem;

namespace {

struct child_end {
  bool exited = false;
  int exit_status = -1;
  int term_signal = 0;
  std::string err;
  std::string table;  // NOVU.DAT as left, empty when missing
};

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs body in a child whose current directory is a fresh scratch one and
// whose standard error goes to a file, after the start-up of main; the
// child is expected to end inside body.
child_end run_in_child(const std::function<void()>& body) {
  std::string dir = (fs::temp_directory_path() / "keptab-unit-XXXXXX").string();
  if (!::mkdtemp(dir.data())) throw std::runtime_error("mkdtemp failed");
  const std::string err_file = dir + "/err";
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err_fd < 0 || ::dup2(err_fd, STDERR_FILENO) < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ignore_write_signals();
    std::fesetenv(FE_DFL_ENV);
    install_signal_handlers();
    io_init();
    body();
    ::_exit(125);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  child_end end;
  end.exited = WIFEXITED(status);
  if (end.exited) end.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.term_signal = WTERMSIG(status);
  end.err = slurp(dir + "/err");
  end.table = slurp(dir + "/NOVU.DAT");
  fs::remove_all(dir);
  return end;
}

const ephem_row rows[3] = {
    {2451545.0, 22.0, -13.0, 327.0, -1.0, 1.39, 1.85, 47.6, 31.5, 0.926},
    {2451546.0, 22.1, -12.9, 328.0, -1.1, 1.40, 1.86, 47.4, 31.3, 0.927},
    {2451547.0, 22.2, -12.8, 329.0, -1.2, 1.41, 1.87, 47.1, 31.2, 0.928},
};

// Opens NOVU.DAT and hands it the three rows, which stay in the writer's
// buffer: nothing has reached the file yet.
void write_three_rows() {
  open_ephemeris_file();
  for (const ephem_row& row : rows) write_ephem_row(row);
}

std::string three_lines() {
  std::string table;
  for (const ephem_row& row : rows) {
    char line[line_length];
    render_row(row, line);
    table.append(line, line_length).append("\r\n");
  }
  return table;
}

void expect_abnormal(const child_end& end) {
  EXPECT_FALSE(end.exited) << "exit status " << end.exit_status;
  EXPECT_EQ(end.term_signal, SIGABRT);
}

struct raised_case {
  const char* name;
  int signal_number;
  std::string message;
  bool exits;  // with status 1; otherwise killed by SIGABRT
};

void PrintTo(const raised_case& c, std::ostream* os) { *os << c.name; }

class RaisedSignal : public testing::TestWithParam<raised_case> {};

TEST_P(RaisedSignal, WritesTheLinesStillBuffered) {
  const raised_case& c = GetParam();
  const child_end end = run_in_child([&] {
    write_three_rows();
    ::raise(c.signal_number);
  });
  if (c.exits) {
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exit_status, 1);
  } else {
    expect_abnormal(end);
  }
  EXPECT_EQ(end.err, c.message);
  EXPECT_EQ(end.table, three_lines());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RaisedSignal,
    testing::Values(raised_case{"SIGFPE", SIGFPE, "Floating Exception\n", false},
                    raised_case{"SIGABRT", SIGABRT, "IOT Trap\n", false},
                    raised_case{"SIGINT", SIGINT, "Interrupt\n", true},
                    raised_case{"SIGTERM", SIGTERM, "Killed\n", true}),
    [](const testing::TestParamInfo<raised_case>& info) { return info.param.name; });

// A run with workers, played in one thread, stopped by SIGTERM with the
// ring in a given state: which blocks the writer has written, which the
// workers have completed. The handler writes the complete blocks from the
// first unwritten one on, up to the first that is not complete.
struct ring_case {
  const char* name;
  long lines;
  std::vector<int> written, completed;
  bool stopped;  // as after a failed write
  std::vector<int> in_file;
};

void PrintTo(const ring_case& c, std::ostream* os) { *os << c.name; }

// The lines of block b, each with a day of its own.
std::string block_lines(int b, long lines) {
  std::string text;
  const long first = static_cast<long>(b) * lines_per_block;
  for (long i = first; i < std::min(lines, first + lines_per_block); ++i) {
    ephem_row row = rows[0];
    row.day = static_cast<double>(i);
    char line[line_length];
    render_row(row, line);
    text.append(line, line_length).append("\r\n");
  }
  return text;
}

void fill_block(int b, long lines) {
  const std::string text = block_lines(b, lines);
  std::copy(text.begin(), text.end(), line_ring::the_ring.slot_for(b));
  line_ring::the_ring.block_complete(b);
}

class RaisedSignalWithWorkers : public testing::TestWithParam<ring_case> {};

TEST_P(RaisedSignalWithWorkers, WritesTheCompleteBlocksNextInOrderOnce) {
  const ring_case& c = GetParam();
  const child_end end = run_in_child([&] {
    open_ephemeris_file();
    begin_ephem_lines();
    line_ring& ring = line_ring::the_ring;
    ring.start(c.lines, 4);
    for (int b : c.written) {
      fill_block(b, c.lines);
      hand_ephem_lines(ring.wait_block(b), ring.block_length(b));
      ring.block_handed(b);
    }
    for (int b : c.completed) fill_block(b, c.lines);
    if (c.stopped) ring.stop();
    ::raise(SIGTERM);
  });
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.exit_status, 1);
  EXPECT_EQ(end.err, "Killed\n");
  std::string expected;
  for (int b : c.in_file) expected += block_lines(b, c.lines);
  EXPECT_TRUE(end.table == expected) << end.table.size() / 106 << " lines, expected "
                                     << expected.size() / 106;
}

constexpr long three_blocks = 3 * lines_per_block;

INSTANTIATE_TEST_SUITE_P(
    RingStates, RaisedSignalWithWorkers,
    testing::Values(
        ring_case{"next_block_not_complete", three_blocks, {}, {1, 2}, false, {}},
        ring_case{"up_to_the_first_gap", 4 * lines_per_block, {}, {0, 1, 3}, false, {0, 1}},
        ring_case{"after_the_written_ones", three_blocks, {0}, {1}, false, {0, 1}},
        // The slot of block 4 still holds block 0, already in the file.
        ring_case{"slot_of_a_written_block", 5 * lines_per_block, {0, 1, 2, 3}, {}, false,
                  {0, 1, 2, 3}},
        ring_case{"short_last_block", 2 * lines_per_block + 5, {0}, {2, 1}, false, {0, 1, 2}},
        ring_case{"none_after_a_failed_write", three_blocks, {0}, {1, 2}, true, {0}}),
    [](const testing::TestParamInfo<ring_case>& info) { return info.param.name; });

TEST(EmergencyClose, CutsBackTheLineThatTheFileSizeLimitCuts) {
  // Room for one line and a half: the second is cut off again.
  const child_end end = run_in_child([] {
    write_three_rows();
    const rlimit limit{160, 160};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::raise(SIGTERM);
  });
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.exit_status, 1);
  EXPECT_EQ(end.err, "Killed\n");
  EXPECT_EQ(end.table, three_lines().substr(0, line_length + 2));
}

TEST(FloatingFault, TrapFromTheProcessorEndsLikeSigfpe) {
  const child_end end = run_in_child([] {
    write_three_rows();
    feenableexcept(FE_DIVBYZERO);
    volatile double zero = 0.0;
    volatile double quotient = 1.0 / zero;
    (void)quotient;
  });
  expect_abnormal(end);
  EXPECT_EQ(end.err, "Floating Exception\n");
  EXPECT_EQ(end.table, three_lines());
}

TEST(SecondFatalReport, AbortsThroughTheHandlerWithoutClosingAgain) {
  // A unit after NOVU.DAT whose close fails with a report of its own: the
  // first report's closing has already written the lines when it starts.
  const child_end end = run_in_child([] {
    write_three_rows();
    connect_unit(3, "failing", [](bool) { report_fatal(EIO, "close"); });
    report_fatal(ENOSPC, "write");
  });
  expect_abnormal(end);
  EXPECT_EQ(end.err,
            "write: No space left on device\n"
            "apparent state: unit 2 named NOVU.DAT\n"
            "lately writing sequential formatted external IO\n"
            "close: Input/output error\n" +
                std::string(fatal_recursion_notice) + "IOT Trap\n");
  EXPECT_EQ(end.table, three_lines());
}

TEST(AccessViolation, GetsNoHandlerAndClosesNothing) {
  struct sigaction before;
  ::sigaction(SIGSEGV, nullptr, &before);
  const child_end unchanged = run_in_child([&] {
    struct sigaction after;
    ::sigaction(SIGSEGV, nullptr, &after);
    ::_exit(after.sa_handler == before.sa_handler ? 0 : 1);
  });
  EXPECT_TRUE(unchanged.exited && unchanged.exit_status == 0) << "SIGSEGV's action was changed";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers report access violations themselves";
#else
  const child_end end = run_in_child([] {
    write_three_rows();
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile char*>(page) = 1;
  });
  EXPECT_FALSE(end.exited);
  EXPECT_EQ(end.term_signal, SIGSEGV);
  EXPECT_EQ(end.err, "");
  EXPECT_EQ(end.table, "");
#endif
}

}  // namespace

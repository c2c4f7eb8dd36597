// What the end-to-end tests compare a run with: the lines of an
// uninterrupted run, a table watched while a run writes it, and whether
// the process is still going or has stopped.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "program_run.h"

inline constexpr std::size_t disk_line = 106;  // 104 characters and CR LF

// The four handled signals and how each ends a run.
struct ending_case {
  const char* name;
  int signal_number;
  std::string message;
  bool exits;  // with status 1; otherwise killed by SIGABRT
};

inline const ending_case endings[] = {
    {"SIGINT", SIGINT, "Interrupt\n", true},
    {"SIGTERM", SIGTERM, "Killed\n", true},
    {"SIGABRT", SIGABRT, "IOT Trap\n", false},
    {"SIGFPE", SIGFPE, "Floating Exception\n", false},
};

inline void PrintTo(const ending_case& c, std::ostream* os) { *os << c.name; }

// What a fatal report on a write of the table says after its first line.
inline const std::string write_report_state =
    "apparent state: unit 2 named NOVU.DAT\n"
    "last format: (F12.2,4F12.6,2F11.6,2F8.3,F6.3)\n"
    "lately writing sequential formatted external IO\n";

// The run ended by abort, as a fatal report ends it.
void expect_abort(const run_result& r);

// The run ended as the signal's handler ends it: exit status 1, or killed
// by SIGABRT.
void expect_ending(const run_result& r, const ending_case& ending);

// A table left by a run of run_days days that was stopped part way: whole
// lines only, the first lines of the run, at least the seen bytes of them.
void expect_lines_of_an_unfinished_run(const std::string& table, std::uintmax_t seen,
                                       int run_days);

// Waits until NOVU.DAT in dir holds at least min_bytes and returns its size
// then; gives up after ten seconds and returns what there was.
std::uintmax_t wait_for_table(const scratch_dir& dir, std::uintmax_t min_bytes);

// table holds the lines of expected, compared line by line so that a
// failure names the first line that differs.
void expect_same_lines(const std::string& table, const std::string& expected);

// The first k lines of an uninterrupted one-thread run of the Mars example.
// The rows depend on the day alone, so a run of k days gives exactly those
// lines.
std::string first_lines(int k);

// The index of the first line in which two tables differ, or -1; keeps a
// failure message short where the tables are megabytes.
long first_difference(const std::string& a, const std::string& b);

// Whether the process has not yet ended; leaves it to be waited for.
bool running(pid_t pid);

// Waits until the process stops or ends; true when it stopped. Leaves it
// to be waited for.
bool stopped(pid_t pid);

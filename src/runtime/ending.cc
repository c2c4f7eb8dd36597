#include "runtime/ending.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/fatal.h"
#include "runtime/io_state.h"
#include "runtime/message_table.h"
#include "runtime/signals.h"
#include "runtime/write_all.h"

namespace {

bool fatal_started = false;

// Writes all of text to standard error; a real error is ignored, since
// there is nowhere left to report it.
void write_stderr(const char* text, std::size_t length) { write_all(STDERR_FILENO, text, length); }

void write_stderr(std::string_view text) { write_stderr(text.data(), text.size()); }

// Formats one piece of the report into a buffer of its own and writes it.
template <typename... Args>
void report_line(const char* format, Args... args) {
  char line[512];
  const int n = std::snprintf(line, sizeof line, format, args...);
  if (n > 0) write_stderr(line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
}

// Everything of a fatal report after its first line.
[[noreturn]] void finish_report() {
  if (fatal_started) {
    // The default action of SIGABRT is left as it is: a handler that is
    // installed still gets to close the units.
    write_stderr(fatal_recursion_notice);
    std::abort();
  }
  fatal_started = true;

  if (io_state.initialised) {
    if (io_state.current_unit != no_unit) {
      const char* name = units[io_state.current_unit].name;
      report_line("apparent state: unit %d ", io_state.current_unit);
      if (name)
        report_line("named %s\n", name);
      else
        write_stderr("(unnamed)\n");
    } else {
      write_stderr("apparent state: internal I/O\n");
    }
    if (io_state.last_format)
      report_line("last format: %.*s\n", static_cast<int>(io_state.last_format_length),
                  io_state.last_format);
    report_line("lately %s %s %s %s", io_state.reading ? "reading" : "writing",
                io_state.sequential ? "sequential" : "direct",
                io_state.formatted ? "formatted" : "unformatted",
                io_state.external ? "external" : "internal");
  }
  io_state.busy = false;
  die(" IO");
}

[[noreturn]] void report_code(int code, const char* context) {
  if (code >= 0 && code < first_message_code) {
    report_line("%s: %s\n", context, std::strerror(code));
  } else if (code == -1) {
    report_line("%s: end of file\n", context);
  } else if (const char* message = fatal_message(code)) {
    report_line("%s: %s\n", context, message);
  } else {
    report_line("%s: illegal error number %d\n", context, code);
  }
  finish_report();
}

[[noreturn]] void report_error_number(int error_number, const char* context) {
  report_line("%s: %s\n", context, std::strerror(error_number));
  finish_report();
}

}  // namespace

void install_fatal_report() { set_fatal_hook({report_code, report_error_number}); }

const char* fatal_message(int code) {
  const int index = code - first_message_code;
  return index >= 0 && index < message_count ? message_table[index] : nullptr;
}

void die(std::string_view message) {
  write_stderr(message);
  write_stderr("\n");
  close_all_units();
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

void close_all_units() {
  if (!io_state.initialised) return;
  io_state.busy = false;
  // A signal that found the closing claimed but unit 2 not yet flushed
  // would end the process with whole lines unwritten.
  const signal_hold hold;
  if (!claim_closing()) return;
  for (int u = 0; u < unit_count; ++u) close_unit(u, false);
}

void stop_run(std::string_view text) {
  if (!text.empty()) {
    write_stderr("STOP ");
    write_stderr(text);
    write_stderr(" statement executed\n");
  }
  std::exit(0);
}

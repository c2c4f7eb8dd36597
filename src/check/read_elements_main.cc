// keptab-read-elements: reads datos.dat in the current directory with
// keptab's own reader and prints, as one JSON object on standard output,
// either the eighteen values read or where the reader refused the file.
// For a file that reads, it adds how far keptab's 100-step solution of
// Kepler's equation places each body from the converged one over the run's
// days, seen from the Sun, and how far it places the rows, seen from the
// observer, with the spans of days where that passes 1 arcsec. The tools
// (keptab-check, keptab-elements, keptab-csv, keptab-plot) run it; it is
// not meant to be run by hand.
//
// The reader ends every failure in report_fatal or report_system_error.
// This program installs a fatal hook of its own that throws back to main,
// so that the reader's position can still be read; the report itself is
// keptab's to give. A refusal names its number "error_number" when the
// system gave it (report_system_error) and "code" when it is a code of
// keptab's message table or -1, end of file (report_fatal).
//
// The scan runs on worker threads. No signal handler is installed, so a
// signal ends the process with its default action and no handler ever
// sees the workers' state; nothing here needs to hold signals.
//
// Numbers are printed as JSON strings with 17 significant digits, which
// read back to the same binary64, "inf" and "nan" included. Exit status 0
// whenever a JSON object was printed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "check/kepler_deviation.h"
#include "ephem/angles.h"
#include "ephem/daily_step.h"
#include "files/element_file.h"
#include "runtime/fatal.h"
#include "runtime/io_state.h"

namespace {

// system_error: code is the system's error number (report_system_error),
// else a code of keptab's message table or -1, end of file (report_fatal).
// The two ranges meet (Linux's EDQUOT is 122), so the answer keeps them
// apart by name.
struct reader_failure {
  bool system_error;
  int code;
  const char* context;
};

constexpr double threshold_arcsec = 1.0;
constexpr int most_threads = 8;
// About ten seconds of scanning for a comet on eight threads.
constexpr std::int32_t most_days_scanned = 20000000;

std::string number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "\"%.17g\"", v);
  return text;
}

std::string body_json(const orbit_elements& b) {
  return "{\"a\": " + number(b.a) + ", \"e\": " + number(b.e) + ", \"incl\": " +
         number(b.incl) + ", \"argperi\": " + number(b.argperi) + ", \"node\": " +
         number(b.node) + ", \"m0\": " + number(b.m0) + ", \"epoch\": " + number(b.epoch) +
         ", \"mass\": " + number(b.mass) + "}";
}

// Why a body's days are not scanned, or null when they are.
const char* unscanned_reason(const orbit& b, double start_day, std::int32_t day_count) {
  if (day_count < 1) return "no day";
  if (!(b.e >= 0.0 && b.e < 1.0)) return "not an ellipse";
  if (b.e < kepler_converged_below) return "converged";
  if (day_count > most_days_scanned) return "too many days";
  const double n = constants_of(b).n;
  for (double v : {n, b.m0, b.epoch, start_day})
    if (!std::isfinite(v)) return "not finite";
  return nullptr;
}

int scan_threads() {
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, most_threads);
}

constexpr double threshold_rad = threshold_arcsec / arcseconds_per_radian;

// The days above the threshold as [first, last] pairs.
std::string spans_json(const shortfall_scan& s) {
  std::string out = "[";
  for (const shortfall_span& span : s.spans) {
    if (out.size() > 1) out += ", ";
    // Appended piece by piece: GCC's -Wrestrict misreads "[" + string at -O3.
    out += '[';
    out += number(span.first_day);
    out += ", ";
    out += number(span.last_day);
    out += ']';
  }
  return out + "]";
}

std::string scan_json(const shortfall_scan& s, const char* largest_name, double unit) {
  return "{\"scanned\": true, \"days\": " + std::to_string(s.days) + ", \"" + largest_name +
         "\": " + number(s.largest * unit) + ", \"day\": " + number(s.day_of_largest) +
         ", \"days_above\": " + std::to_string(s.days_above) +
         ", \"first_day_above\": " + number(s.first_day_above) +
         ", \"last_day_above\": " + number(s.last_day_above) +
         ", \"spans\": " + spans_json(s) +
         ", \"spans_cut\": " + (s.spans_cut ? "true" : "false") + "}";
}

std::string unscanned_json(const char* reason) {
  return std::string("{\"scanned\": false, \"reason\": \"") + reason + "\"}";
}

std::string kepler_json(const orbit_elements& read, double start_day, std::int32_t day_count) {
  const orbit b = radians_of(read);
  if (const char* reason = unscanned_reason(b, start_day, day_count))
    return unscanned_json(reason);
  return scan_json(scan_shortfall(b, start_day, day_count, threshold_rad, scan_threads()),
                   "largest_arcmin", arcminutes_per_radian);
}

// The shortfall of the rows themselves: the angle at the observer, scanned
// when either body's days are.
std::string observer_json(const run_input& in) {
  const char* reasons[2] = {unscanned_reason(radians_of(in.observed), in.start_day, in.day_count),
                            unscanned_reason(radians_of(in.observer), in.start_day, in.day_count)};
  const auto is = [&](const char* reason) {
    return (reasons[0] && std::string(reasons[0]) == reason) ||
           (reasons[1] && std::string(reasons[1]) == reason);
  };
  for (const char* reason : {"no day", "not an ellipse", "too many days", "not finite"})
    if (is(reason)) return unscanned_json(reason);
  if (reasons[0] && reasons[1]) return unscanned_json("converged");
  return scan_json(scan_seen_from_observer(geometry_of(in), in.start_day, in.day_count,
                                           threshold_rad, scan_threads()),
                   "largest_arcsec", arcseconds_per_radian);
}

void print_read(const run_input& in) {
  const list_stream& stream = element_stream_state();
  std::printf(
      "{\"status\": \"read\", \"bytes_taken\": %lld,\n"
      " \"observed\": %s,\n \"observer\": %s,\n"
      " \"start_day\": %s, \"day_count\": %d,\n"
      " \"converged_below_e\": %s,\n"
      " \"most_days_scanned\": %d,\n"
      " \"kepler\": {\"threshold_arcsec\": %s,\n"
      "  \"observed\": %s,\n  \"observer\": %s,\n  \"seen_from_observer\": %s}}\n",
      stream.bytes_taken, body_json(in.observed).c_str(), body_json(in.observer).c_str(),
      number(in.start_day).c_str(), static_cast<int>(in.day_count),
      number(kepler_converged_below).c_str(), static_cast<int>(most_days_scanned),
      number(threshold_arcsec).c_str(),
      kepler_json(in.observed, in.start_day, in.day_count).c_str(),
      kepler_json(in.observer, in.start_day, in.day_count).c_str(), observer_json(in).c_str());
}

void print_refused(const reader_failure& f) {
  const list_stream& s = element_stream_state();
  const bool opened = s.file != nullptr;
  std::printf(
      "{\"status\": \"refused\", \"%s\": %d, \"context\": \"%s\",\n"
      " \"opened\": %s, \"statement\": %d, \"item\": %d,\n"
      " \"char_offset\": %lld, \"field_offset\": %lld, \"bytes_taken\": %lld}\n",
      f.system_error ? "error_number" : "code", f.code, f.context, opened ? "true" : "false",
      s.statements, s.item, s.char_offset, s.field_offset, s.bytes_taken);
}

[[noreturn]] void throw_code(int code, const char* context) {
  throw reader_failure{false, code, context};
}

[[noreturn]] void throw_system_error(int error_number, const char* context) {
  throw reader_failure{true, error_number, context};
}

}  // namespace

int main() {
  set_fatal_hook({throw_code, throw_system_error});
  io_init();
  run_input in;
  try {
    in = read_element_file();
  } catch (const reader_failure& f) {
    print_refused(f);
    return 0;
  }
  print_read(in);
  return 0;
}

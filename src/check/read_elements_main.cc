// keptab-read-elements: reads datos.dat in the current directory with
// keptab's own reader and prints, as one JSON object on standard output,
// either the eighteen values read or where the reader refused the file.
// For a file that reads, it adds how far keptab's 100-step solution of
// Kepler's equation places each body from the converged one over the run's
// days. keptab-check runs it; it is not meant to be run by hand.
//
// The reader ends every failure in report_fatal or report_system_error.
// This program installs a fatal hook of its own that throws back to main,
// so that the reader's position can still be read; the report itself is
// keptab's to give.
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

struct reader_failure {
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

std::string kepler_json(const orbit_elements& read, double start_day, std::int32_t day_count) {
  const orbit b = radians_of(read);
  if (const char* reason = unscanned_reason(b, start_day, day_count))
    return std::string("{\"scanned\": false, \"reason\": \"") + reason + "\"}";
  const int threads =
      std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, most_threads);
  const shortfall_scan s =
      scan_shortfall(b, start_day, day_count, threshold_arcsec / 60.0 / arcminutes_per_radian, threads);
  return "{\"scanned\": true, \"days\": " + std::to_string(s.days) +
         ", \"largest_arcmin\": " + number(s.largest * arcminutes_per_radian) +
         ", \"day\": " + number(s.day_of_largest) +
         ", \"days_above\": " + std::to_string(s.days_above) +
         ", \"first_day_above\": " + number(s.first_day_above) +
         ", \"last_day_above\": " + number(s.last_day_above) + "}";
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
      "  \"observed\": %s,\n  \"observer\": %s}}\n",
      stream.bytes_taken, body_json(in.observed).c_str(), body_json(in.observer).c_str(),
      number(in.start_day).c_str(), static_cast<int>(in.day_count),
      number(kepler_converged_below).c_str(), static_cast<int>(most_days_scanned),
      number(threshold_arcsec).c_str(),
      kepler_json(in.observed, in.start_day, in.day_count).c_str(),
      kepler_json(in.observer, in.start_day, in.day_count).c_str());
}

void print_refused(const reader_failure& f) {
  const list_stream& s = element_stream_state();
  const bool opened = s.file != nullptr;
  std::printf(
      "{\"status\": \"refused\", \"code\": %d, \"context\": \"%s\",\n"
      " \"opened\": %s, \"statement\": %d, \"item\": %d,\n"
      " \"char_offset\": %lld, \"field_offset\": %lld, \"bytes_taken\": %lld}\n",
      f.code, f.context, opened ? "true" : "false", s.statements, s.item, s.char_offset,
      s.field_offset, s.bytes_taken);
}

[[noreturn]] void throw_failure(int code, const char* context) {
  throw reader_failure{code, context};
}

}  // namespace

int main() {
  set_fatal_hook({throw_failure, throw_failure});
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

// keptab_floor: the least a run of keptab can cost on one core. It makes
// exactly the calls of the mathematics library that keptab makes for each
// row, on the same arguments, and writes as many bytes as keptab writes,
// 106 a row in blocks of whole lines up to 64 KiB, to NOVU.DAT.
//
// The arguments are recorded from the program's own row computation: the
// link wraps sin, cos, sincos, asin, acos and fmod (-Wl,--wrap), and a
// pre-pass over each block of days runs row_of_day with the recorder on.
// Only the replay is timed: every call on its recorded argument,
// independent of the others (the results are folded in by an exclusive or,
// one cycle each), and the bytes of the block handed to write(2).
//
// Prints "seconds rows", then the calls per row of each function.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ephem/daily_step.h"
#include "ephem/days.h"
#include "files/element_file.h"
#include "files/ephemeris_line.h"
#include "runtime/ending.h"
#include "runtime/io_state.h"

namespace {

enum kind { k_sin, k_cos, k_sincos, k_asin, k_acos, k_fmod, kinds };
const char* const kind_names[kinds] = {"sin", "cos", "sincos", "asin", "acos", "fmod"};

// The recorded calls of one block of rows: per row, the number of calls of
// each kind, and the arguments of each kind in call order.
struct record {
  bool on = false;
  std::vector<std::uint8_t> count[kinds];
  std::vector<double> args[kinds];
  void add(kind k, double x) {
    if (!on) return;
    ++count[k].back();
    args[k].push_back(x);
  }
  void add(kind k, double x, double y) {
    add(k, x);
    if (on) args[k].push_back(y);
  }
};
record calls;

}  // namespace

extern "C" {
double __real_sin(double);
double __real_cos(double);
void __real_sincos(double, double*, double*);
double __real_asin(double);
double __real_acos(double);
double __real_fmod(double, double);

double __wrap_sin(double x) {
  calls.add(k_sin, x);
  return __real_sin(x);
}
double __wrap_cos(double x) {
  calls.add(k_cos, x);
  return __real_cos(x);
}
void __wrap_sincos(double x, double* s, double* c) {
  calls.add(k_sincos, x);
  __real_sincos(x, s, c);
}
double __wrap_asin(double x) {
  calls.add(k_asin, x);
  return __real_asin(x);
}
double __wrap_acos(double x) {
  calls.add(k_acos, x);
  return __real_acos(x);
}
double __wrap_fmod(double x, double y) {
  calls.add(k_fmod, x, y);
  return __real_fmod(x, y);
}
}

namespace {

constexpr std::size_t buffer_size = 1 << 16;
constexpr std::int32_t block_rows = 4096;

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

struct output {
  int fd;
  char buffer[buffer_size];
  std::size_t used = 0;
  void flush() {
    for (std::size_t done = 0; done < used;) {
      const ssize_t n = ::write(fd, buffer + done, used - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
    used = 0;
  }
};
output out;

// Every recorded call of the block's rows, and each row's bytes. Kept out of
// line, so that it can be looked at alone (callgrind --toggle-collect).
[[gnu::noinline]] std::uint64_t replay(std::int32_t rows, const char* line) {
  std::uint64_t fold = 0;
  std::size_t at[kinds] = {};
  for (std::int32_t row = 0; row < rows; ++row) {
    const std::size_t i = static_cast<std::size_t>(row);
    for (int n = calls.count[k_sin][i]; n > 0; --n) fold ^= bits(__real_sin(calls.args[k_sin][at[k_sin]++]));
    for (int n = calls.count[k_cos][i]; n > 0; --n) fold ^= bits(__real_cos(calls.args[k_cos][at[k_cos]++]));
    for (int n = calls.count[k_sincos][i]; n > 0; --n) {
      double s, c;
      __real_sincos(calls.args[k_sincos][at[k_sincos]++], &s, &c);
      fold ^= bits(s) ^ bits(c);
    }
    for (int n = calls.count[k_asin][i]; n > 0; --n) fold ^= bits(__real_asin(calls.args[k_asin][at[k_asin]++]));
    for (int n = calls.count[k_acos][i]; n > 0; --n) fold ^= bits(__real_acos(calls.args[k_acos][at[k_acos]++]));
    for (int n = calls.count[k_fmod][i]; n > 0; --n) {
      const double x = calls.args[k_fmod][at[k_fmod]++];
      fold ^= bits(__real_fmod(x, calls.args[k_fmod][at[k_fmod]++]));
    }
    if (buffer_size - out.used < disk_line_length) out.flush();
    std::memcpy(out.buffer + out.used, line, disk_line_length);
    out.used += disk_line_length;
  }
  return fold;
}

}  // namespace

int main() {
  install_fatal_report();
  std::fesetenv(FE_DFL_ENV);
  io_init();
  const run_input in = read_element_file();
  out.fd = ::open("NOVU.DAT", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (out.fd < 0) return 1;
  const run_geometry geometry = geometry_of(in);

  char line[disk_line_length];
  std::memset(line, ' ', sizeof line);
  line[disk_line_length - 2] = '\r';
  line[disk_line_length - 1] = '\n';
  double seconds = 0.0, day = day_before_first(in.start_day);
  std::uint64_t fold = 0, total[kinds] = {};
  for (std::int32_t done = 0; done < in.day_count;) {
    const std::int32_t rows = std::min(block_rows, in.day_count - done);
    for (int k = 0; k < kinds; ++k) {
      calls.count[k].clear();
      calls.args[k].clear();
    }
    calls.on = true;
    for (std::int32_t i = 0; i < rows; ++i) {
      for (auto& c : calls.count) c.push_back(0);
      day = next_day(day);
      row_of_day(geometry, day);
    }
    calls.on = false;
    for (int k = 0; k < kinds; ++k) total[k] += calls.args[k].size() / (k == k_fmod ? 2 : 1);

    const double start = now();
    fold ^= replay(rows, line);
    if (done + rows == in.day_count) out.flush();
    seconds += now() - start;
    done += rows;
  }
  ::close(out.fd);
  std::printf("%.6f %d\n", seconds, in.day_count);
  for (int k = 0; k < kinds; ++k)
    std::printf("%s %.2f\n", kind_names[k],
                in.day_count > 0 ? static_cast<double>(total[k]) / in.day_count : 0.0);
  // The fold keeps every call; it is printed to stderr so that nothing can
  // drop them.
  std::fprintf(stderr, "%016llx\n", static_cast<unsigned long long>(fold));
  return 0;
}

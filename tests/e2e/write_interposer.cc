// A library for LD_PRELOAD that stands in for write(2): on every descriptor
// above standard error it fails a quarter of the calls with EINTR and cuts
// half of them short, to at most 4 KiB, drawn from a fixed seed so that
// every run is disturbed alike. When it is unloaded it writes to standard
// error how often it did each, so that a test can tell it was in force.
//
// With WRITE_INTERPOSER_ERRNO set it stands in for a failing device
// instead: the first WRITE_INTERPOSER_PASS bytes (0 when unset) pass, the
// write that crosses that count is cut short there, and every later write
// fails with that error number, or stores nothing and returns 0 when the
// number is 0. With WRITE_INTERPOSER_STALL_MS set as well, the first write
// that reaches the count waits that long first, as a slow device would,
// so that whatever feeds the writes meanwhile runs ahead of them.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using write_function = ssize_t (*)(int, const void*, std::size_t);

write_function next_write() {
  static const auto real = reinterpret_cast<write_function>(::dlsym(RTLD_NEXT, "write"));
  return real;
}

std::uint64_t state = 0x9e3779b97f4a7c15u;

std::uint64_t draw() {  // xorshift64
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

unsigned long interrupted = 0;
unsigned long shortened = 0;

struct tally {
  ~tally() {
    char line[96];
    const int n = std::snprintf(line, sizeof line, "write interposer: %lu interrupted, %lu short\n",
                                interrupted, shortened);
    if (n > 0) next_write()(STDERR_FILENO, line, static_cast<std::size_t>(n));
  }
} at_unload;

const char* forced_error_text() {
  static const char* const text = std::getenv("WRITE_INTERPOSER_ERRNO");
  return text;
}

std::size_t pass_count() {
  static const std::size_t count = [] {
    const char* text = std::getenv("WRITE_INTERPOSER_PASS");
    return text ? std::strtoull(text, nullptr, 10) : 0;
  }();
  return count;
}

void stall_once() {
  static bool stalled = false;
  if (stalled) return;
  stalled = true;
  const char* text = std::getenv("WRITE_INTERPOSER_STALL_MS");
  if (!text) return;
  const long ms = std::atol(text);
  const timespec pause = {ms / 1000, ms % 1000 * 1000000};
  ::nanosleep(&pause, nullptr);
}

ssize_t failing_write(int fd, const void* data, std::size_t length) {
  static std::size_t passed = 0;
  if (passed + length >= pass_count()) stall_once();
  if (passed >= pass_count()) {
    const int error = std::atoi(forced_error_text());
    if (error == 0) return 0;
    errno = error;
    return -1;
  }
  const std::size_t left = pass_count() - passed;
  const ssize_t done = next_write()(fd, data, length < left ? length : left);
  if (done > 0) passed += static_cast<std::size_t>(done);
  return done;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, std::size_t length) {
  if (fd > STDERR_FILENO && forced_error_text()) return failing_write(fd, data, length);
  if (fd > STDERR_FILENO && length > 1) {
    const std::uint64_t r = draw();
    if (r % 4 == 0) {
      ++interrupted;
      errno = EINTR;
      return -1;
    }
    if (r % 4 == 1 || r % 4 == 2) {
      ++shortened;
      length = 1 + (r >> 2) % (length - 1 < 4096 ? length - 1 : 4096);
    }
  }
  return next_write()(fd, data, length);
}

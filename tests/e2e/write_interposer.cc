// A library for LD_PRELOAD that stands in for write(2): on every descriptor
// above standard error it fails a quarter of the calls with EINTR and cuts
// half of them short, to at most 4 KiB, drawn from a fixed seed so that
// every run is disturbed alike. When it is unloaded it writes to standard error how
// often it did each, so that a test can tell it was in force. With
// WRITE_INTERPOSER_ERRNO set, every such write fails with that error number
// instead.
#include <dlfcn.h>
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

int forced_error() {
  static const char* const text = std::getenv("WRITE_INTERPOSER_ERRNO");
  return text ? std::atoi(text) : 0;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, std::size_t length) {
  if (fd > STDERR_FILENO && forced_error() != 0) {
    errno = forced_error();
    return -1;
  }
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

/*
 * Repeats write(2) until the range is stored or a call fails.
 */
#include "runtime/write_all.h"

#include <unistd.h>

#include <cerrno>

int write_all(int fd, const char* data, std::size_t length, std::size_t& written) {
  written = 0;
  while (written < length) {
    // After 30 of 100 bytes are stored, the next call starts at data + 30 and asks for 70.
    const ssize_t done = ::write(fd, data + written, length - written);
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (done == 0) return EIO;
    written += static_cast<std::size_t>(done);
  }
  return 0;
}

int write_all(int fd, const char* data, std::size_t length) {
  std::size_t written;
  return write_all(fd, data, length, written);
}

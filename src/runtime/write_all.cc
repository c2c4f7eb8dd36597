#include "runtime/write_all.h"

#include <unistd.h>

#include <cerrno>

int write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t done = ::write(fd, data, length);
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += done;
    length -= static_cast<std::size_t>(done);
  }
  return 0;
}

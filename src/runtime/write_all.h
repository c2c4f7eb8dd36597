// Writing a whole byte range to a file descriptor.
//
// Async-signal-safe: write_all calls only write(2) and reads errno, so the
// signal handlers use it as well as the ordinary paths.
#pragma once

#include <cstddef>

// Writes all of [data, data + length) to fd, retrying short counts and
// EINTR. Returns 0, or the error number of the write that failed; a write
// that stores nothing of a non-empty range fails with EIO, since retrying
// it could go on for ever. written is set to the bytes that were stored.
int write_all(int fd, const char* data, std::size_t length, std::size_t& written);

// The same where the count does not matter.
int write_all(int fd, const char* data, std::size_t length);

#include "files/ephemeris_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "files/line_ring.h"
#include "runtime/fatal.h"
#include "runtime/io_state.h"
#include "runtime/message_table.h"
#include "runtime/signals.h"
#include "runtime/write_all.h"

namespace {

constexpr std::size_t buffer_size = 1 << 16;
// The threaded run's blocks are one buffer's lines, so both paths pass the
// same lines to write(2) in one call.
static_assert(lines_per_block == buffer_size / disk_line_length);

enum class access_mode { read_write, read_only, write_only };

// fd and used are what ephemeris_emergency_close reads from a signal
// handler; used grows by whole lines only and falls to 0 once they are
// passed on.
struct ephemeris_stream {
  std::atomic<int> fd = -1;
  access_mode access = access_mode::write_only;
  std::atomic<std::size_t> used = 0;  // bytes of whole lines in buffer
  char buffer[buffer_size];
};
static_assert(std::atomic<int>::is_always_lock_free &&
                  std::atomic<std::size_t>::is_always_lock_free,
              "read by signal handlers");
ephemeris_stream out;

// Cuts off the start of a line that a failed write left at the end of the
// file, so that the file ends with the last whole line that reached it and
// the next run's first line does not continue a fragment. The descriptor
// appends, so its offset is the end of what its last write stored; the
// fragment is the bytes stored past the last whole line. When the file has
// grown beyond that end, another writer's lines follow the fragment, and
// the cut would take them: the file is then left as it is.
// Async-signal-safe: lseek, fstat and ftruncate only.
void cut_back_fragment(int fd, std::size_t fragment) {
  if (fragment == 0) return;
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  struct stat info;
  if (end < static_cast<off_t>(fragment) || ::fstat(fd, &info) != 0 || info.st_size != end)
    return;
  ::ftruncate(fd, end - static_cast<off_t>(fragment));
}

// Writes whole lines to fd; when a write fails, cuts back what reached the
// file of the line it failed in. Returns 0 or the error number. Every
// caller passes the buffer from its start, which is a line boundary, so
// the bytes stored past the last whole line are written % disk_line_length.
// Async-signal-safe.
int write_lines(int fd, const char* lines, std::size_t length) {
  std::size_t written = 0;
  const int error = write_all(fd, lines, length, written);
  if (error) cut_back_fragment(fd, written % disk_line_length);
  return error;
}

// Passes the buffered lines to the file and empties the buffer, also when
// a write fails; returns 0 or the error number. The handled signals are
// held meanwhile, so that a handler finds the lines either all in the
// buffer or all passed on, never some written and still counted.
int flush_buffer() {
  const signal_hold hold;
  const int error = write_lines(out.fd.load(std::memory_order_relaxed), out.buffer,
                                out.used.load(std::memory_order_relaxed));
  out.used.store(0, std::memory_order_release);
  return error;
}

void close_ephemeris_stream(bool report_errors) {
  const int flush_error = flush_buffer();
  const int fd = out.fd.exchange(-1);
  const int close_error = ::close(fd) == 0 ? 0 : errno;
  if (!report_errors) return;
  if (flush_error) report_system_error(flush_error, "write");
  if (close_error) report_system_error(close_error, "close");
}

// Opens NOVU.DAT for update, for reading only, or else for writing, creating
// it when missing. Every descriptor that may write appends, so each write
// lands after the file's last byte at that moment: the lines of another run
// appending meanwhile are kept, and a file cut short during the run gets no
// gap. The last attempt never truncates, so a file that may be written but
// not read keeps its lines. A directory is refused in every mode, although
// Linux would open it for reading.
void open_stream() {
  int fd = ::open(ephemeris_file_name, O_RDWR | O_APPEND | O_CLOEXEC);
  out.access = access_mode::read_write;
  if (fd < 0) {
    fd = ::open(ephemeris_file_name, O_RDONLY | O_CLOEXEC);
    out.access = access_mode::read_only;
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    fd = ::open(ephemeris_file_name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    out.access = access_mode::write_only;
  }
  if (fd < 0) report_system_error(errno, "open");
  out.fd.store(fd);
  set_emergency_close(ephemeris_emergency_close);
}

// The first write on a read-only connection reopens the file for update,
// appending like the other connections; when that is refused, the unit is
// left without a stream.
void reopen_for_writing() {
  ::close(out.fd.exchange(-1));
  const int fd = ::open(ephemeris_file_name, O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    units[ephemeris_unit].connected = false;  // the name stays for the report
    report_fatal(code_cant_write_file, "write start");
  }
  out.fd.store(fd);
  out.access = access_mode::read_write;
}

}  // namespace

void open_ephemeris_file() {
  io_guard();
  record_open(ephemeris_unit);
  units[ephemeris_unit].name = ephemeris_file_name;
  open_stream();
  connect_unit(ephemeris_unit, ephemeris_file_name, close_ephemeris_stream);
  // The writes append by themselves; this tells a file from a stream that
  // cannot be positioned, such as a pipe.
  if (!::isatty(out.fd) && ::lseek(out.fd, 0, SEEK_END) < 0)
    report_fatal(code_cant_append_to_file, "open");
}

void write_ephem_row(const ephem_row& row) {
  io_guard();
  record_write_start(ephemeris_unit, ephemeris_format, sizeof ephemeris_format - 1);
  if (out.access == access_mode::read_only) reopen_for_writing();
  std::size_t used = out.used.load(std::memory_order_relaxed);
  if (buffer_size - used < disk_line_length) {
    if (const int error = flush_buffer()) report_system_error(error, "write");
    used = 0;
  }
  render_disk_line(row, out.buffer + used);
  // Counted only now that it is whole; the release keeps the stores of the
  // line before it for a handler that reads the count.
  out.used.store(used + disk_line_length, std::memory_order_release);
  record_write_end();
}

void begin_ephem_lines() {
  io_guard();
  record_write_start(ephemeris_unit, ephemeris_format, sizeof ephemeris_format - 1);
  if (out.access == access_mode::read_only) reopen_for_writing();
}

int hand_ephem_lines(const char* lines, std::size_t length) {
  return write_lines(out.fd.load(std::memory_order_relaxed), lines, length);
}

void close_ephemeris_file() { close_unit(ephemeris_unit, true); }

void ephemeris_emergency_close() {
  const int fd = out.fd.exchange(-1);
  if (fd < 0) return;
  bool failed = write_lines(fd, out.buffer, out.used.exchange(0, std::memory_order_acquire)) != 0;
  const char* lines;
  std::size_t length;
  const line_ring& ring = line_ring::the_ring;
  for (int b = ring.first_unhanded_block(); !failed && ring.complete_block(b, lines, length); ++b)
    failed = write_lines(fd, lines, length) != 0;
  ::close(fd);
}

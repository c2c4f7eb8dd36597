#include "files/element_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/list_reader.h"
#include "runtime/fatal.h"
#include "runtime/io_state.h"

namespace {

list_stream element_stream;

void close_element_stream(bool) {
  std::fclose(element_stream.file);
  element_stream = list_stream{};
}

// Opens a regular file for update, or else for reading; anything else (a
// pipe, a terminal) only for reading, since a descriptor open for writing
// on a pipe would keep it from ever reaching its end. A directory is
// refused like a file that cannot be opened, although Linux would open it
// for reading.
std::FILE* open_existing(const char* name) {
  struct stat info;
  const bool regular = ::stat(name, &info) == 0 && S_ISREG(info.st_mode);
  std::FILE* file = regular ? std::fopen(name, "r+") : nullptr;
  if (!file) file = std::fopen(name, "r");
  if (!file) report_system_error(errno, "open");
  if (::fstat(::fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    report_system_error(EISDIR, "open");
  }
  return file;
}

void read_orbit(orbit_elements& b) {
  const list_item items[] = {{&b.a},    {&b.e},  {&b.incl},  {&b.argperi},
                             {&b.node}, {&b.m0}, {&b.epoch}, {&b.mass}};
  read_list(element_stream, element_unit, items);
}

}  // namespace

run_input read_element_file() {
  io_guard();
  record_open(element_unit);
  units[element_unit].name = element_file_name;
  if (::access(element_file_name, F_OK) != 0) report_system_error(errno, "open");
  element_stream = list_stream{open_existing(element_file_name)};
  connect_unit(element_unit, element_file_name, close_element_stream);

  run_input in;
  read_orbit(in.observed);
  read_orbit(in.observer);
  const list_item start[] = {{&in.start_day}};
  read_list(element_stream, element_unit, start);
  const list_item count[] = {{nullptr, &in.day_count}};
  read_list(element_stream, element_unit, count);

  close_unit(element_unit, false);
  return in;
}

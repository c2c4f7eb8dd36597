// libFuzzer target: arbitrary bytes as datos.dat, read in-process by the
// element-file reader. Every input must end either in a complete run_input
// or in one of the reader's own failures; a crash, a hang or a sanitizer
// report is a finding.
//
// The reader ends every failure in report_fatal. The harness installs a
// fatal hook of its own: report_fatal throws back to it, and
// report_system_error is a finding.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "files/element_file.h"
#include "runtime/fatal.h"
#include "runtime/io_state.h"

namespace {

struct reader_failure {
  int code;
  const char* context;  // a literal of the reader
};

// The failures an element file can cause once it opens.
bool is_reader_failure(const reader_failure& f) {
  const auto is = [&](int code, const char* context) {
    return f.code == code && std::strcmp(f.context, context) == 0;
  };
  return is(-1, "list in") || is(-1, "read start") || is(112, "bad repetition count") ||
         is(112, "exponent field") || is(112, "invalid number") || is(115, "invalid integer");
}

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// The reader opens datos.dat in the current directory: each input is read
// in a scratch directory, and the fuzzer's own directory is restored after
// it for the corpus and artifact paths it was given.
std::string work_dir;
int work_dir_fd = -1;
int fuzzer_dir_fd = -1;

// The lowest free descriptor. The FILE of a stream left open is still
// reachable by the C library, so the leak checker misses it; a descriptor
// still in use after an input shows it instead.
int lowest_free_fd() {
  const int fd = ::dup(STDIN_FILENO);
  ::close(fd);
  return fd;
}
int free_fd_between_inputs = -1;

void remove_work_dir() {
  ::unlink((work_dir + "/" + element_file_name).c_str());
  ::rmdir(work_dir.c_str());
}

[[noreturn]] void throw_failure(int code, const char* context) {
  throw reader_failure{code, context};
}

// Only an open that the harness made possible, or a read error of the
// stream, comes here; neither is an input's doing.
[[noreturn]] void system_error_found(int error_number, const char* context) {
  finding(std::string(context) + ": system error " + std::to_string(error_number));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  work_dir = (std::filesystem::temp_directory_path() / "keptab-fuzz-XXXXXX").string();
  if (!::mkdtemp(work_dir.data())) std::abort();
  std::atexit(remove_work_dir);
  work_dir_fd = ::open(work_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fuzzer_dir_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (work_dir_fd < 0 || fuzzer_dir_fd < 0) std::abort();
  free_fd_between_inputs = lowest_free_fd();
  set_fatal_hook({throw_failure, system_error_found});
  io_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (::fchdir(work_dir_fd) != 0) std::abort();
  std::FILE* file = std::fopen(element_file_name, "wb");
  if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();
  try {
    read_element_file();
    if (units[element_unit].connected || io_state.busy)
      finding("read ended with the unit open or a statement in progress");
  } catch (const reader_failure& f) {
    if (!is_reader_failure(f))
      finding("not a failure of the reader: code " + std::to_string(f.code) + ", context \"" +
              f.context + "\"");
    // What close_all_units would do: accept the close, release the stream.
    io_state.busy = false;
    close_unit(element_unit, false);
  }
  if (::fchdir(fuzzer_dir_fd) != 0) std::abort();
  if (lowest_free_fd() != free_fd_between_inputs)
    finding("a descriptor was left open");
  return 0;
}

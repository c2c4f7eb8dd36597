// Runs the built keptab in a scratch directory and collects what it did:
// how it ended, what it wrote to standard output and standard error, and
// the files it left.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes. Any user may enter it and read it.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

struct run_options {
  bool unprivileged = false;  // run as uid/gid 65534, so file modes apply
  bool ignore_sigint = false; // start with SIGINT ignored, as nohup does
  std::vector<std::pair<std::string, std::string>> environment = {};  // added
  std::vector<std::string> arguments = {};  // after the program name
  std::vector<int> closed_descriptors = {};  // closed before the program starts
  bool broken_stderr = false;      // standard error a pipe with no reader
  long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes; none when negative
  unsigned alarm_seconds = 0;      // SIGALRM ends a run that hangs; 0: none
};

struct run_result {
  bool exited = false;  // ended by exit; otherwise killed by term_signal
  int exit_status = -1;
  int term_signal = 0;
  std::string out;
  std::string err;
};

// A keptab process started in a directory, not yet waited for.
class program_process {
 public:
  program_process(const std::filesystem::path& dir, const run_options& options = {});
  ~program_process();
  program_process(const program_process&) = delete;
  program_process& operator=(const program_process&) = delete;

  pid_t pid() const { return pid_; }
  run_result wait();

 private:
  pid_t pid_ = -1;
  std::filesystem::path capture_dir_;
};

// Starts keptab in dir and waits for it.
run_result run_keptab(const std::filesystem::path& dir, const run_options& options = {});

// The path of the program under test.
std::filesystem::path keptab_path();

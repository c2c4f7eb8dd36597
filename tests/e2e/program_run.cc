/*
 * Starts keptab as a child process under chosen conditions and gathers how it ended and what it
 * wrote. The constructor of program_process forks and sends the child's output to files in a
 * capture directory, apart from the directory the run works in; wait() reaps the child and then
 * reads those files. Because they are files and not pipes, the child never blocks on a full pipe
 * while a test is busy elsewhere. A process nobody waited for is killed and reaped by the
 * destructor.
 */
#include "program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

constexpr uid_t nobody = 65534;

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "keptab-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // mkdtemp gives mode 0700; the wider mode lets a child running as another user enter the
  // directory.
  fs::permissions(pattern, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  return pattern;
}

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

fs::path keptab_path() { return KEPTAB_BINARY; }

scratch_dir::scratch_dir() : path_(make_temp_dir()) {}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
  // Owner rights come back first, so that a directory whose mode a test reduced can still be
  // emptied.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

void scratch_dir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(path_ / name, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + name);
}

std::string scratch_dir::read(const std::string& name) const { return slurp(path_ / name); }

bool scratch_dir::exists(const std::string& name) const {
  // The link itself is looked at, not its target, so a dangling symbolic link counts as existing.
  return fs::exists(fs::symlink_status(path_ / name));
}

program_process::program_process(const fs::path& dir, const run_options& options)
    : capture_dir_(make_temp_dir()) {
  const std::string out_file = (capture_dir_ / "out").string();
  const std::string err_file = (capture_dir_ / "err").string();
  const std::string program = keptab_path().string();
  // The environment is built before fork: the child only calls functions
  // that are safe between fork and exec.
  std::vector<std::string> env_text;
  // Added variables go before the inherited ones, so a lookup that takes the first match finds the
  // added value when a name occurs twice.
  for (const auto& [name, value] : options.environment) env_text.push_back(name + "=" + value);
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text{program};
  arg_text.insert(arg_text.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (std::string& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The four signals stay blocked from the fork until the child has set
  // their actions, so that one sent early cannot act in the test's stead.
  sigset_t handled, before;
  sigemptyset(&handled);
  for (int sig : {SIGINT, SIGTERM, SIGABRT, SIGFPE}) sigaddset(&handled, sig);
  ::sigprocmask(SIG_BLOCK, &handled, &before);
  pid_ = ::fork();
  if (pid_ != 0) ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ > 0) return;

  const int out_fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (out_fd < 0 || err_fd < 0 || null_fd < 0) ::_exit(126);
  ::dup2(null_fd, 0);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // Ignored signals stay ignored across exec, so whatever the test runner ignores is reset here.
  // This comes before the mask is cleared, since a signal already pending acts at that moment.
  for (int sig : {SIGINT, SIGTERM, SIGABRT, SIGFPE, SIGPIPE, SIGXFSZ}) std::signal(sig, SIG_DFL);
  if (options.ignore_sigint) std::signal(SIGINT, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  // The user id changes last: once it is no longer root, the process may not change its groups.
  if (options.unprivileged &&
      (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
    ::_exit(126);
  if (options.broken_stderr) {
    // After both closes descriptor 2 is the pipe's only end, so a write to it meets SIGPIPE or
    // EPIPE.
    int ends[2];
    if (::pipe(ends) != 0 || ::dup2(ends[1], 2) < 0) ::_exit(126);
    ::close(ends[0]);
    ::close(ends[1]);
  }
  for (int fd : options.closed_descriptors) ::close(fd);
  if (options.file_size_limit >= 0) {
    const rlimit size_limit{static_cast<rlim_t>(options.file_size_limit),
                            static_cast<rlim_t>(options.file_size_limit)};
    if (::setrlimit(RLIMIT_FSIZE, &size_limit) != 0) ::_exit(126);
  }
  ::alarm(options.alarm_seconds);
  ::execve(program.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

program_process::~program_process() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  fs::remove_all(capture_dir_, ignored);
}

run_result program_process::wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  // The destructor now has nothing to kill, and the reaped id, which the system may reuse, is not
  // signalled. Call wait() only once: waitpid takes -1 as any child.
  pid_ = -1;
  run_result result;
  result.exited = WIFEXITED(status);
  if (result.exited) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  result.out = slurp(capture_dir_ / "out");
  result.err = slurp(capture_dir_ / "err");
  return result;
}

run_result run_keptab(const fs::path& dir, const run_options& options) {
  return program_process(dir, options).wait();
}

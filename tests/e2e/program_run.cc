#include "program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// The user that root's unprivileged runs run as, nobody/nogroup on Debian.
constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "keptab-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  fs::permissions(pattern, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  return pattern;
}

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool root() { return ::geteuid() == 0; }

// A child that gives up before execve sends the step and its errno through
// a close-on-exec pipe, so the parent reads either that or end of file. The
// probe of file modes reports through the same pipe.
enum class start_step : int {
  redirect, chdir, setgroups, setgid, setuid, faults, execve, mode_ignored
};

struct start_report {
  start_step step;
  int error;
};

// Only async-signal-safe calls: this runs between fork and exec.
[[noreturn]] void give_up(int report_fd, start_step step, int error) {
  const start_report report{step, error};
  [[maybe_unused]] const ssize_t ignored = ::write(report_fd, &report, sizeof report);
  ::_exit(127);
}

[[noreturn]] void give_up(int report_fd, start_step step) { give_up(report_fd, step, errno); }

void become_nobody(int report_fd) {
  if (::setgroups(0, nullptr) != 0) give_up(report_fd, start_step::setgroups);
  if (::setgid(nogroup) != 0) give_up(report_fd, start_step::setgid);
  if (::setuid(nobody) != 0) give_up(report_fd, start_step::setuid);
}

// Waits until the child reaches execve (the pipe closes) or reports why not.
std::optional<start_report> read_start_report(int fd) {
  start_report report{};
  ssize_t got;
  while ((got = ::read(fd, &report, sizeof report)) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof report)) return std::nullopt;
  return report;
}

std::string describe(const start_report& report, bool as_nobody, const std::string& dir,
                     const std::string& program) {
  const std::string as = as_nobody ? " as uid " + std::to_string(nobody) : "";
  std::string step;
  switch (report.step) {
    case start_step::redirect: step = "redirecting the standard streams"; break;
    case start_step::chdir: step = "chdir to " + dir + as; break;
    case start_step::setgroups: step = "setgroups to none"; break;
    case start_step::setgid: step = "setgid to " + std::to_string(nogroup); break;
    case start_step::setuid: step = "setuid to " + std::to_string(nobody); break;
    case start_step::faults: step = "setting up the run's faults"; break;
    case start_step::execve: step = "execve of " + program + as; break;
    case start_step::mode_ignored:
      return "a file of mode 0 opens for reading" + as + ": file modes do not apply";
  }
  return step + ": " + std::strerror(report.error);
}

struct start_pipe {
  int read_end = -1, write_end = -1;
  start_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read_end = fds[0];
    write_end = fds[1];
  }
  ~start_pipe() {
    close_write_end();
    ::close(read_end);
  }
  void close_write_end() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

// Whether a user for whom file modes apply can work in a scratch directory:
// root's child becomes nobody there, and a file of mode 0 must stay shut.
std::string probe_file_modes() {
  scratch_dir dir;
  dir.write("locked", "");
  fs::permissions(dir.path() / "locked", fs::perms::none);
  const std::string locked = (dir.path() / "locked").string();
  const std::string place = dir.path().string();
  start_pipe report;
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (root()) become_nobody(report.write_end);
    if (::chdir(place.c_str()) != 0) give_up(report.write_end, start_step::chdir);
    if (::open(locked.c_str(), O_RDONLY) >= 0)
      give_up(report.write_end, start_step::mode_ignored, 0);
    ::_exit(0);
  }
  report.close_write_end();
  const std::optional<start_report> failure = read_start_report(report.read_end);
  ::waitpid(pid, nullptr, 0);
  if (!failure) return "";
  std::string why = describe(*failure, root(), place, "");
  if (failure->step == start_step::chdir)
    why += " (TMPDIR should name a directory that every user may enter)";
  return why;
}

}  // namespace

fs::path keptab_path() { return KEPTAB_BINARY; }

const std::string& file_modes_unavailable() {
  static const std::string why = probe_file_modes();
  return why;
}

void give_to_unprivileged_user(const fs::path& path) {
  if (root() && ::chown(path.c_str(), nobody, nogroup) != 0)
    throw std::runtime_error("chown " + path.string() + ": " + std::strerror(errno));
}

scratch_dir::scratch_dir() : path_(make_temp_dir()) {}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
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
  return fs::exists(fs::symlink_status(path_ / name));
}

program_process::program_process(const fs::path& dir, const run_options& options)
    : capture_dir_(make_temp_dir()) {
  const std::string out_file = (capture_dir_ / "out").string();
  const std::string err_file = (capture_dir_ / "err").string();
  const bool become_nobody_first = options.unprivileged && root();
  // Nobody may not reach the build tree (a checkout in root's home or under
  // a private temporary directory), but can always reach the capture
  // directory, which is made like every scratch directory.
  fs::path program_file = keptab_path();
  if (become_nobody_first) {
    program_file = capture_dir_ / "keptab";
    fs::copy_file(keptab_path(), program_file);
    fs::permissions(program_file, fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  }
  const std::string program = program_file.string();
  const std::string place = dir.string();
  // The environment is built before fork: the child only calls functions
  // that are safe between fork and exec.
  std::vector<std::string> env_text;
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
  start_pipe report;
  // The four signals stay blocked from the fork until the child has set
  // their actions, so that one sent early cannot act in the test's stead.
  sigset_t handled, before;
  sigemptyset(&handled);
  for (int sig : {SIGINT, SIGTERM, SIGABRT, SIGFPE}) sigaddset(&handled, sig);
  ::sigprocmask(SIG_BLOCK, &handled, &before);
  pid_ = ::fork();
  if (pid_ != 0) ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ > 0) {
    // Returns once the child has reached execve, or with why it did not.
    report.close_write_end();
    if (const std::optional<start_report> failure = read_start_report(report.read_end)) {
      start_failure_ = describe(*failure, become_nobody_first, place, program);
      ADD_FAILURE() << "keptab did not start: " << start_failure_;
    }
    return;
  }

  const int out_fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (out_fd < 0 || err_fd < 0 || null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 ||
      ::dup2(err_fd, 2) < 0)
    give_up(report.write_end, start_step::redirect);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // Default actions whatever the test runner set: a broken pipe and the
  // file-size limit then act as from a shell, and the alarm ends a hang.
  for (int sig : {SIGINT, SIGTERM, SIGABRT, SIGFPE, SIGPIPE, SIGXFSZ, SIGALRM})
    std::signal(sig, SIG_DFL);
  if (options.ignore_sigint) std::signal(SIGINT, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (become_nobody_first) become_nobody(report.write_end);
  if (::chdir(place.c_str()) != 0) give_up(report.write_end, start_step::chdir);
  if (options.broken_stderr) {
    int ends[2];
    if (::pipe(ends) != 0 || ::dup2(ends[1], 2) < 0) give_up(report.write_end, start_step::faults);
    ::close(ends[0]);
    ::close(ends[1]);
  }
  for (int fd : options.closed_descriptors) ::close(fd);
  if (options.file_size_limit >= 0) {
    const rlimit size_limit{static_cast<rlim_t>(options.file_size_limit),
                            static_cast<rlim_t>(options.file_size_limit)};
    if (::setrlimit(RLIMIT_FSIZE, &size_limit) != 0) give_up(report.write_end, start_step::faults);
  }
  ::alarm(options.alarm_seconds);
  ::execve(program.c_str(), argv.data(), envp.data());
  give_up(report.write_end, start_step::execve);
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
  pid_ = -1;
  run_result result;
  result.exited = WIFEXITED(status);
  if (result.exited) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  result.out = slurp(capture_dir_ / "out");
  result.err = slurp(capture_dir_ / "err");
  result.start_failure = start_failure_;
  return result;
}

run_result run_keptab(const fs::path& dir, const run_options& options) {
  return program_process(dir, options).wait();
}

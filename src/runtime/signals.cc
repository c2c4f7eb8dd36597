#include "runtime/signals.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string_view>

#include "runtime/write_all.h"

namespace {

struct ending {
  int signal_number;
  std::string_view line;
  bool abnormal;
};
constexpr ending endings[] = {
    {SIGFPE, "Floating Exception\n", true},
    {SIGABRT, "IOT Trap\n", true},
    {SIGINT, "Interrupt\n", false},
    {SIGTERM, "Killed\n", false},
};

std::atomic<void (*)()> emergency_close = nullptr;
// Set by whichever closing starts first: close_all_units or a handler.
std::atomic<bool> units_closed = false;
static_assert(std::atomic<void (*)()>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "read by signal handlers");

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const ending& e : endings) sigaddset(&set, e.signal_number);
  return set;
}

// The handler of all four. It never returns, so what it leaves in errno or
// in the writer does not matter.
void on_signal(int signal_number) {
  const ending* e = endings;
  while (e->signal_number != signal_number) ++e;
  write_all(STDERR_FILENO, e->line.data(), e->line.size());
  if (claim_closing()) {
    if (void (*close)() = emergency_close.load()) close();
  }
  if (!e->abnormal) ::_exit(1);
  // Back to the default first, so that the abort below ends the process
  // instead of coming back here.
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGABRT, &default_action, nullptr);
  std::abort();
}

}  // namespace

void install_signal_handlers() {
  struct sigaction action = {};
  action.sa_handler = on_signal;
  action.sa_mask = handled_signals();
  for (const ending& e : endings) {
    if (e.signal_number == SIGINT) {
      struct sigaction before;
      if (::sigaction(SIGINT, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    }
    ::sigaction(e.signal_number, &action, nullptr);
  }
}

void set_emergency_close(void (*close)()) { emergency_close.store(close); }

bool claim_closing() { return !units_closed.exchange(true); }

void ignore_write_signals() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

signal_hold::signal_hold() {
  const sigset_t set = handled_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, &saved);
}

signal_hold::~signal_hold() { ::pthread_sigmask(SIG_SETMASK, &saved, nullptr); }

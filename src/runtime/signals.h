// The four signals that end a run with a message: SIGFPE ("Floating
// Exception") and SIGABRT ("IOT Trap") terminate abnormally, SIGINT
// ("Interrupt") and SIGTERM ("Killed") with exit status 1. Every whole line
// handed to the ephemeris writer is in NOVU.DAT first; a line still being
// built is not. SIGSEGV gets no handler.
//
// Async-signal-safety: the handlers call only write(2), close(2),
// sigaction(2), abort and _exit, and touch only lock-free atomics (through
// write_all, claim_closing and ephemeris_emergency_close). install_signal_
// handlers and signal_hold are for ordinary code, never for a handler.
#pragma once

#include <signal.h>

// Installs the four handlers. A SIGINT that the process was started with
// ignored stays ignored. The handlers stay installed; while one runs, the
// four signals are blocked, so a second delivery waits and is lost when
// the process ends.
void install_signal_handlers();

// Sets SIGPIPE and SIGXFSZ to be ignored, so that a write to a closed pipe
// or beyond the file-size limit fails with EPIPE or EFBIG instead of ending
// the process: a broken standard error cannot keep the buffered lines from
// NOVU.DAT, and a table that reaches the limit is a fatal report.
void ignore_write_signals();

// Blocks the four handled signals for its lifetime, around work that a
// handler must find either not begun or done. A signal sent meanwhile is
// delivered when the hold ends.
struct signal_hold {
  signal_hold();
  ~signal_hold();
  signal_hold(const signal_hold&) = delete;
  signal_hold& operator=(const signal_hold&) = delete;

  sigset_t saved;
};

// The four signals that end a run with a message: SIGFPE ("Floating
// Exception") and SIGABRT ("IOT Trap") terminate abnormally, SIGINT
// ("Interrupt") and SIGTERM ("Killed") with exit status 1. Every whole line
// handed to the writer of the table is in NOVU.DAT first, through the
// emergency close the file layer registers; a line still being built is
// not. SIGSEGV gets no handler.
//
// Async-signal-safety: the handlers call only write(2), sigaction(2), abort
// and _exit, the registered emergency close, and touch only lock-free
// atomics (through write_all, claim_closing and the registration).
// install_signal_handlers, ignore_write_signals and signal_hold are for
// ordinary code, never for a handler; claim_closing is for both.
#pragma once

#include <signal.h>

// Installs the four handlers. A SIGINT that the process was started with
// ignored stays ignored. The handlers stay installed; while one runs, the
// four signals are blocked, so a second delivery waits and is lost when
// the process ends.
void install_signal_handlers();

// Registers the closing that a handler runs before the process ends: the
// file layer's, which writes the whole lines still buffered. It must be
// async-signal-safe. One is held; a later call replaces it. Async-signal-
// safe itself (one lock-free atomic store).
void set_emergency_close(void (*close)());

// Marks the closing of the units as started; true only for the first call
// in the process. close_all_units (runtime/ending.h) and the handlers both
// claim it, so the closing happens at most once. Async-signal-safe.
bool claim_closing();

// Sets SIGPIPE and SIGXFSZ to be ignored, so that a write to a closed pipe
// or beyond the file-size limit fails with EPIPE or EFBIG instead of ending
// the process: a broken standard error cannot keep the buffered lines from
// NOVU.DAT, and a table that reaches the limit is a fatal report.
void ignore_write_signals();

// Blocks the four handled signals in the calling thread for its lifetime,
// around work that a handler must find either not begun or done; threads
// started meanwhile keep them blocked. A signal sent meanwhile is
// delivered when the hold ends.
struct signal_hold {
  signal_hold();
  ~signal_hold();
  signal_hold(const signal_hold&) = delete;
  signal_hold& operator=(const signal_hold&) = delete;

  sigset_t saved;
};

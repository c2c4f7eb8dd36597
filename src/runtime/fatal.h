// The ways the process ends without a signal: the fatal I/O report, die,
// the closing of every unit, and the normal stop.
//
// Only claim_closing is async-signal-safe: report_fatal formats with
// snprintf and close_all_units closes the element file through stdio.
#pragma once

#include <string_view>

// Writes the fatal report for a failure code and the step that failed to
// standard error, closes every unit and terminates abnormally. Codes: 0..99
// system error numbers, -1 end of file, 100..132 the message table; any
// other code is reported as illegal.
[[noreturn]] void report_fatal(int code, const char* context);

// Writes the message line, then either closes every unit and aborts
// (abnormal) or exits with status 1, closing every unit at exit.
[[noreturn]] void die(std::string_view message, bool abnormal);

// Closes units 0..99 once per process, ignoring failures, with the handled
// signals held meanwhile. Registered to run at exit; also called by die.
void close_all_units();

// Marks the closing of the units as started; true only for the first call
// in the process. close_all_units and the signal handlers both claim it, so
// the closing happens at most once. Async-signal-safe.
bool claim_closing();

// Ends the run normally: "STOP <text> statement executed" when the text is
// not empty, then exit status 0.
[[noreturn]] void stop_run(std::string_view text);

// The notice written when a fatal report starts during another one.
inline constexpr std::string_view fatal_recursion_notice =
    "report_fatal: a fatal error was met while another was being reported";

// The message of a code of the table, 100..132; null for other codes.
const char* fatal_message(int code);

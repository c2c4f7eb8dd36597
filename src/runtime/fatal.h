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

// The same report for a failure the system gave an error number for. Its
// first line is always the system's text: Linux numbers some errors 100 and
// above (EDQUOT is 122), which report_fatal would take for codes of its
// table.
[[noreturn]] void report_system_error(int error_number, const char* context);

// Writes the message line, closes every unit and terminates abnormally.
// The signal handlers end the process their own async-signal-safe way.
[[noreturn]] void die(std::string_view message);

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

// The ways keptab ends without a signal: its fatal I/O report, die, the
// closing of every unit, and the normal stop.
//
// None of this is async-signal-safe: the report formats with snprintf and
// close_all_units closes the element file through stdio.
#pragma once

#include <string_view>

// Installs keptab's fatal report as report_fatal's and report_system_error's
// (runtime/fatal.h): it writes the report of the failure to standard error,
// then the unit and the statement the I/O state last recorded, closes every
// unit and terminates abnormally.
void install_fatal_report();

// Writes the message line, closes every unit and terminates abnormally.
// The signal handlers end the process their own async-signal-safe way.
[[noreturn]] void die(std::string_view message);

// Closes units 0..99 once per process, ignoring failures, with the handled
// signals held meanwhile. Registered to run at exit; also called by die.
void close_all_units();

// Ends the run normally: "STOP <text> statement executed" when the text is
// not empty, then exit status 0.
[[noreturn]] void stop_run(std::string_view text);

// The notice written when a fatal report starts during another one.
inline constexpr std::string_view fatal_recursion_notice =
    "report_fatal: a fatal error was met while another was being reported";

// The message of a code of the table, 100..132; null for other codes.
const char* fatal_message(int code);

// The fatal report as the reader, the writer and the I/O state raise it:
// two calls that never return, passed on to the report the program has
// installed. keptab installs its own report (runtime/ending.h);
// keptab-read-elements and the fuzzer install one that throws back to
// their callers, so that the reader's position can still be read.
#pragma once

// What a program installs. Neither function may return; one that does, or
// a report raised before any is installed, ends the process by abort.
struct fatal_hook {
  void (*code)(int code, const char* context) = nullptr;
  void (*system_error)(int error_number, const char* context) = nullptr;
};

// Installs the report; a later call replaces it.
void set_fatal_hook(const fatal_hook& hook);

// The fatal report for a failure code and the step that failed. Codes:
// 0..99 system error numbers, -1 end of file, 100..132 the message table
// (runtime/message_table.h); any other code is reported as illegal.
[[noreturn]] void report_fatal(int code, const char* context);

// The same report for a failure the system gave an error number for. Its
// first line is always the system's text: Linux numbers some errors 100 and
// above (EDQUOT is 122), which report_fatal would take for codes of its
// table.
[[noreturn]] void report_system_error(int error_number, const char* context);

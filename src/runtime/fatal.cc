/*
 * Keeps one process-wide pair of report functions and passes failures to it; the abort after each
 * call keeps the noreturn promise.
 */
#include "runtime/fatal.h"

#include <cstdlib>

namespace {

fatal_hook installed;

}  // namespace

void set_fatal_hook(const fatal_hook& hook) { installed = hook; }

void report_fatal(int code, const char* context) {
  if (installed.code) installed.code(code, context);
  std::abort();
}

void report_system_error(int error_number, const char* context) {
  if (installed.system_error) installed.system_error(error_number, context);
  std::abort();
}

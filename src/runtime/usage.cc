/*
 * Answers the two arguments that ask for a text and tells the caller by the return value whether
 * to go on: main returns a status of 0 or more and starts the run on -1.
 */
#include "runtime/usage.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* usage =
    "Usage: keptab\n"
    "Tabulates, day by day, where one body of the solar system stands as seen\n"
    "from another, from the Keplerian elements of both.\n"
    "\n"
    "keptab takes no arguments. It reads datos.dat in the current directory (the\n"
    "elements of the observed body and of the observer, the first day, the number\n"
    "of days) and appends one line per day to NOVU.DAT there, creating it when it\n"
    "is missing. A complete run prints nothing and exits with status 0.\n"
    "\n"
    "  keptab --help     print this text and exit\n"
    "  keptab --version  print the version and exit\n"
    "\n"
    "Tools: keptab-elements writes datos.dat from published orbits, keptab-check\n"
    "explains it before the run, keptab-plot draws NOVU.DAT, keptab-events lists\n"
    "the run's oppositions, conjunctions, stations and other events, keptab-csv\n"
    "turns the table into CSV. Everything else, the element file and every\n"
    "message: man keptab.\n";

}  // namespace

int answer_help_or_version(int argc, char** argv) {
  if (argc != 2) return -1;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(usage, stdout);
  } else if (std::strcmp(argv[1], "--version") == 0) {
    // Adjacent literals are joined, so KEPTAB_VERSION must be a macro that expands to a string
    // literal.
    std::fputs("keptab " KEPTAB_VERSION "\n", stdout);
  } else {
    return -1;
  }
  // The flush forces buffered text out, so a full disk shows here as status 1; ferror also catches
  // a failure fputs met earlier.
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// keptab --help and keptab --version, the only arguments keptab reads:
// each alone asks for a text on standard output instead of a run.
#pragma once

// Prints the usage for "--help" or the version for "--version" when that
// is the only argument, and returns the exit status: 0, or 1 when standard
// output could not take the text. Returns -1, printing nothing, for every
// other argument list, which the run ignores. Opens no file.
int answer_help_or_version(int argc, char** argv);

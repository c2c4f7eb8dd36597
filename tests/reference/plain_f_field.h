// The fixed-point field in its plain form, through snprintf "%#.*f", and the
// line built from ten of them. The program's renderer is tested and timed
// against it.
#pragma once

#include <string>

#include "ephem/types.h"

namespace plain {

// width characters, no NUL, as the program's format_f_field.
void format_f_field(double value, int width, int decimals, char* out);

// The 104 characters of a row's line followed by CR LF.
std::string line_of(const ephem_row& row);

}  // namespace plain

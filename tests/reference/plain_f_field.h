// The fixed-point field in its plain form, through snprintf "%#.*f", and the
// line built from ten of them. The program's renderer is tested and timed
// against it.
#pragma once

#include "ephem/types.h"

namespace plain {

// width characters, no NUL, as the program's format_f_field.
void format_f_field(double value, int width, int decimals, char* out);

// The 104 characters of a row's line (no line end) into line.
void render_row(const ephem_row& row, char* line);

}  // namespace plain

// The line of the ephemeris file: ten fixed-point fields in the layout
// "(F12.2,4F12.6,2F11.6,2F8.3,F6.3)", 104 characters with nothing between
// the fields.
#pragma once

#include "ephem/types.h"

inline constexpr char ephemeris_format[] = "(F12.2,4F12.6,2F11.6,2F8.3,F6.3)";
inline constexpr int line_length = 104;  // characters before CR LF

// Renders a row as its 104 characters (no line end) into out.
void render_row(const ephem_row& row, char* out);

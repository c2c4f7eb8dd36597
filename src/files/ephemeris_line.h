// The line of the ephemeris file: ten fixed-point fields in the layout
// "(F12.2,4F12.6,2F11.6,2F8.3,F6.3)", 104 characters with nothing between
// the fields, then CR LF on disk.
#pragma once

#include <cstddef>

#include "ephem/types.h"

inline constexpr char ephemeris_format[] = "(F12.2,4F12.6,2F11.6,2F8.3,F6.3)";
inline constexpr int line_length = 104;  // characters before CR LF
// One line as it lies in NOVU.DAT, CR LF included.
inline constexpr std::size_t disk_line_length = line_length + 2;

// Renders a row as its 104 characters (no line end) into out.
void render_row(const ephem_row& row, char* out);

// Renders a row as its disk line, the 104 characters and CR LF, into out:
// the one form both writers (one thread and threaded) store.
inline void render_disk_line(const ephem_row& row, char* out) {
  render_row(row, out);
  out[line_length] = '\r';
  out[line_length + 1] = '\n';
}

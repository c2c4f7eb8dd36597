// The ephemeris file NOVU.DAT, connected as unit 2: opened for appending
// (created when missing, never truncated), one 104-character line plus
// CR LF per row, in the layout "(F12.2,4F12.6,2F11.6,2F8.3,F6.3)".
//
// Lines are built in the writer's own buffer and passed to the file
// descriptor in large writes. Only whole lines are ever counted as
// buffered, so ephemeris_emergency_close, which a signal handler calls,
// writes whole lines or nothing.
//
// Async-signal-safety: only ephemeris_emergency_close is safe in a handler.
#pragma once

#include <cstddef>

#include "ephem/types.h"

inline constexpr int ephemeris_unit = 2;
inline constexpr const char* ephemeris_file_name = "NOVU.DAT";
inline constexpr char ephemeris_format[] = "(F12.2,4F12.6,2F11.6,2F8.3,F6.3)";
inline constexpr int line_length = 104;  // characters before CR LF

// Connects unit 2 to NOVU.DAT, positioned at its end.
void open_ephemeris_file();

// Appends the line for one row.
void write_ephem_row(const ephem_row& row);

// Writes what is buffered and closes the file; a write or close error is a
// fatal report.
void close_ephemeris_file();

// Writes the whole lines still buffered and closes the file descriptor,
// once; errors are ignored. Async-signal-safe: write(2) and close(2) only.
void ephemeris_emergency_close();

// Renders a row as its 104 characters (no line end) into out.
void render_row(const ephem_row& row, char* out);

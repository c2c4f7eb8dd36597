// The ephemeris file NOVU.DAT, connected as unit 2: opened for appending
// (created when missing, never truncated), one line (ephemeris_line.h) plus
// CR LF per row. Every write appends (O_APPEND), so another run appending
// to the same file meanwhile loses no line.
//
// Lines are built in the writer's own buffer and passed to the file
// descriptor in large writes. Only whole lines are ever counted as
// buffered, so ephemeris_emergency_close, which a signal handler calls,
// writes whole lines or nothing. A write that fails part way through a
// line (a full disk, the file-size limit) has what it stored of that line
// cut off again, so the file ends with the last whole line that reached
// it (unless another writer has appended after the fragment meanwhile).
//
// A long run renders its lines in worker threads instead and hands whole
// blocks of them over (begin_ephem_lines, hand_ephem_lines); the complete
// blocks of the ring (files/line_ring.h) not yet handed over are
// ephemeris_emergency_close's too.
//
// Async-signal-safety: only ephemeris_emergency_close is safe in a handler.
// Passing the buffer on holds the handled signals, so that a handler finds
// the buffered lines either all still there or all written.
#pragma once

#include <cstddef>

#include "ephem/types.h"
#include "files/ephemeris_line.h"

inline constexpr int ephemeris_unit = 2;
inline constexpr const char* ephemeris_file_name = "NOVU.DAT";

// Connects unit 2 to NOVU.DAT for appending.
void open_ephemeris_file();

// Appends the line for one row.
void write_ephem_row(const ephem_row& row);

// For lines rendered elsewhere: the start of the first line's write, as
// write_ephem_row makes it (a read-only connection is made writable or the
// run ends with "write start: can't write file"); the write stays recorded
// as under way until record_write_end.
void begin_ephem_lines();

// Passes whole lines, CR LF included, to the file; returns 0 or the error
// number of the write that failed, for the caller to report, with the part
// of a line that reached the file cut off again. The caller holds the
// handled signals until it has counted the lines as passed on.
int hand_ephem_lines(const char* lines, std::size_t length);

// Writes what is buffered and closes the file; a write or close error is a
// fatal report.
void close_ephemeris_file();

// Writes the whole lines still buffered, then the complete blocks of lines
// next in order (files/line_ring.h), and closes the file descriptor, once;
// errors are ignored but for the cutting back of a partial line. Opening
// the file registers it as the signal handlers' emergency close.
// Async-signal-safe: write(2), lseek(2), fstat(2), ftruncate(2) and
// close(2) only.
void ephemeris_emergency_close();

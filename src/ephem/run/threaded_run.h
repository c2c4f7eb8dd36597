// The threaded run: the day loop of a long run on several cores, part of
// the run (ephem/run/daily_run.h). Worker threads render blocks of whole
// lines into the ring (files/line_ring.h) and the calling thread, the
// writer, hands them to NOVU.DAT in day order, so the file gets exactly the
// bytes of the one-thread loop: the same days (ephem/days.h), the same disk
// lines (render_disk_line), the same writes of lines_per_block lines.
//
// Signals. Every worker is started with the handled signals blocked and
// keeps them so for its whole life, so a handler runs only in the writer,
// between two blocks or while it waits for one. The writer holds them from
// a block's write until the ring counts the block as handed. A handler
// (through ephemeris_emergency_close) therefore finds every block either
// not yet written or written and counted, and writes the complete blocks
// that follow the last one counted, up to the first gap.
#pragma once

#include <cstdint>

#include "ephem/daily_step.h"

// The number of workers for a run of day_count days: 1 (no thread, the
// one-thread loop) for a short run; otherwise KEPTAB_THREADS when it is a
// whole number of 1 or more (above the ring's limit it counts as the
// limit), else the number of cores the process may run on.
int worker_count(std::int32_t day_count);

// Writes the lines of day_count days, the first the next_day of `day`, with
// `workers` threads (2 or more), as write_ephem_row would for each row in
// turn, after open_ephemeris_file. Returns false, having written nothing,
// when no thread could be started; a failed write is a fatal report made
// once the workers have stopped.
bool write_days_threaded(const run_geometry& geometry, double day, std::int32_t day_count,
                         int workers);

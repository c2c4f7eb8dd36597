// The blocks of whole lines that worker threads render for a long run and
// the writer thread hands to NOVU.DAT in day order, in a fixed ring of
// slots: block b lives in slot b % slot_count, and a worker may fill it only
// once the writer has handed block b - slot_count to the file.
//
// Signals. The workers keep the handled signals blocked for their whole
// life, so a handler runs only in the writer thread. A handler may read
// the count of blocks handed to the file, each slot's mark of the block it
// holds complete and that block's lines; these are lock-free atomics and
// the fixed storage they guard, written before the mark is released. The
// writer holds the signals from the write of a block until block_handed has
// counted it, so a handler finds every block either not yet written or
// written and counted. first_unhanded_block and complete_block are the
// handler's, and async-signal-safe; everything else is for ordinary code.
#pragma once

#include <cstddef>

#include "files/ephemeris_line.h"

inline constexpr std::size_t disk_line_bytes = line_length + 2;  // with CR LF
// As many lines as the one-thread writer's 64 KiB buffer holds, so both
// paths pass the same lines to write(2) in one call.
inline constexpr int lines_per_block = 618;
inline constexpr std::size_t block_bytes = lines_per_block * disk_line_bytes;
// 8.4 MB of fixed storage; a run touches only the slots it uses.
inline constexpr int max_slots = 128;

// Prepares the ring for a run of line_count lines in slot_count slots
// (at most max_slots), before any worker starts; call it with the handled
// signals held.
void start_line_blocks(long line_count, int slot_count);

int line_block_count();

// The length in bytes of block b: full blocks but the last.
std::size_t block_length(int block);

// Worker side. slot_for waits until block may be filled and returns where
// its lines go; null once the ring is stopped. block_complete publishes the
// block's lines, all of them written.
char* slot_for(int block);
void block_complete(int block);
bool line_blocks_stopped();

// Writer side. wait_block waits until block is complete and returns its
// lines. block_handed counts it passed to the file and frees its slot.
const char* wait_block(int block);
void block_handed(int block);

// Ends the ring early, after a failed write: waiting workers wake with no
// slot, and a handler finds no block left to write.
void stop_line_blocks();

// Handler side, async-signal-safe. The first block not yet handed to the
// file, and whether block is complete in its slot (its lines and length
// then in text and length).
int first_unhanded_block();
bool complete_block(int block, const char*& text, std::size_t& length);

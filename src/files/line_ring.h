// The ring of blocks of whole lines that the threaded run's workers render
// and its writer hands to NOVU.DAT in day order (ephem/run/threaded_run.h
// tells the whole story): block b lives in slot b % slot count, and a
// worker may fill it only once the writer has handed block b - slot count
// to the file.
//
// One ring exists, line_ring::the_ring, the one a signal handler may read:
// ephemeris_emergency_close writes its complete blocks that follow the last
// one handed. first_unhanded_block and complete_block are the handler's,
// async-signal-safe (lock-free atomics and the fixed storage they guard,
// written before a mark is released); everything else is for ordinary
// code.
#pragma once

#include <atomic>
#include <cstddef>

#include "files/ephemeris_line.h"

// As many lines as the one-thread writer's buffer holds, so both paths pass
// the same lines to write(2) in one call (asserted in ephemeris_file.cc,
// beside the buffer).
inline constexpr int lines_per_block = 618;
inline constexpr std::size_t block_bytes = lines_per_block * disk_line_length;
// 8.4 MB of fixed storage; a run touches only the slots it uses.
inline constexpr int max_slots = 128;

class line_ring {
 public:
  // The ring of the run, the only one there is.
  static line_ring the_ring;

  // Prepares the ring for a run of line_count lines in slot_count slots
  // (at most max_slots), before any worker starts; call it with the handled
  // signals held.
  void start(long line_count, int slot_count);

  int block_count() const { return blocks_.load(std::memory_order_relaxed); }

  // The length in bytes of block b: full blocks but the last.
  std::size_t block_length(int block) const;

  // Worker side. slot_for waits until block may be filled and returns where
  // its lines go; null once the ring is stopped. block_complete publishes
  // the block's lines, all of them written.
  char* slot_for(int block);
  void block_complete(int block);
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

  // Writer side. wait_block waits until block is complete and returns its
  // lines. block_handed counts it passed to the file and frees its slot.
  const char* wait_block(int block);
  void block_handed(int block);

  // Ends the ring early, after a failed write: waiting workers wake with no
  // slot, and a handler finds no block left to write.
  void stop();

  // Handler side, async-signal-safe. The first block not yet handed to the
  // file, and whether block is complete in its slot (its lines and length
  // then in text and length).
  int first_unhanded_block() const { return handed_.load(); }
  bool complete_block(int block, const char*& text, std::size_t& length) const;

 private:
  line_ring() = default;

  struct alignas(64) slot_marks {
    std::atomic<int> complete{-1};  // the block whose lines are all in the slot
    std::atomic<int> free_for{-1};  // the block that may be filled in it next
  };
  static_assert(std::atomic<int>::is_always_lock_free &&
                    std::atomic<long>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
                "read by signal handlers");

  int slot_of(int block) const { return block % slots_.load(std::memory_order_relaxed); }

  slot_marks marks_[max_slots];
  alignas(64) char storage_[max_slots][block_bytes];
  std::atomic<long> lines_{0};
  std::atomic<int> blocks_{0};
  std::atomic<int> slots_{1};
  std::atomic<int> handed_{0};  // blocks passed to the file, in order
  std::atomic<bool> stopped_{false};
};

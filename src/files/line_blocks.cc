/*
 * Hands blocks of rendered lines from filling threads to one writing thread through a fixed ring,
 * using two atomic marks per slot instead of a lock. A block passes through slot_for,
 * block_complete, wait_block and block_handed in that order, and each release store of a mark
 * pairs with the acquire load the other side waits on. The marks hold block numbers rather than
 * flags, so one left from an earlier lap cannot match a later block.
 */
#include "files/line_blocks.h"

#include <atomic>

namespace {

// free_for of every slot once the ring is stopped: no block has this number.
constexpr int stopped_mark = -2;

struct alignas(64) slot_marks {
  std::atomic<int> complete{-1};  // the block whose lines are all in the slot
  std::atomic<int> free_for{-1};  // the block that may be filled in it next
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long>::is_always_lock_free,
              "read by signal handlers");

slot_marks marks[max_slots];
alignas(64) char storage[max_slots][block_bytes];

std::atomic<long> lines{0};
std::atomic<int> blocks{0};
std::atomic<int> slots{1};
std::atomic<int> handed{0};  // blocks passed to the file, in order
std::atomic<bool> stopped{false};

slot_marks& marks_of(int block) { return marks[block % slots.load(std::memory_order_relaxed)]; }

char* storage_of(int block) { return storage[block % slots.load(std::memory_order_relaxed)]; }

}  // namespace

void start_line_blocks(long line_count, int slot_count) {
  lines.store(line_count);
  blocks.store(static_cast<int>((line_count + lines_per_block - 1) / lines_per_block));
  slots.store(slot_count);
  handed.store(0);
  stopped.store(false);
  for (int s = 0; s < slot_count; ++s) {
    marks[s].complete.store(-1);
    // Slot s starts out free for block s, so the first slot_count blocks can be filled before any
    // block is handed on.
    marks[s].free_for.store(s);
  }
}

int line_block_count() { return blocks.load(std::memory_order_relaxed); }

std::size_t block_length(int block) {
  const long first_line = static_cast<long>(block) * lines_per_block;
  const long rest = lines.load(std::memory_order_relaxed) - first_line;
  return static_cast<std::size_t>(rest < lines_per_block ? rest : lines_per_block) *
         disk_line_bytes;
}

char* slot_for(int block) {
  std::atomic<int>& free_for = marks_of(block).free_for;
  for (;;) {
    const int now = free_for.load(std::memory_order_acquire);
    if (now == block) return storage_of(block);
    if (now == stopped_mark) return nullptr;
    // Sleeps only while the mark still equals now, so a store between the load and this call is
    // not missed.
    free_for.wait(now, std::memory_order_acquire);
  }
}

void block_complete(int block) {
  std::atomic<int>& complete = marks_of(block).complete;
  complete.store(block, std::memory_order_release);
  complete.notify_one();
}

bool line_blocks_stopped() { return stopped.load(std::memory_order_relaxed); }

const char* wait_block(int block) {
  std::atomic<int>& complete = marks_of(block).complete;
  for (;;) {
    const int now = complete.load(std::memory_order_acquire);
    if (now == block) return storage_of(block);
    complete.wait(now, std::memory_order_acquire);
  }
}

void block_handed(int block) {
  // Counted before the slot is freed: a handler never finds a block in
  // its slot that is already on disk.
  handed.store(block + 1);
  std::atomic<int>& free_for = marks_of(block).free_for;
  // With 4 slots, handing on block 5 frees slot 1 for block 9.
  free_for.store(block + slots.load(std::memory_order_relaxed), std::memory_order_release);
  // Waiters for later laps may share the slot, so waking just one could pick a block whose turn
  // has not come.
  free_for.notify_all();
}

void stop_line_blocks() {
  stopped.store(true);
  handed.store(blocks.load());
  for (int s = 0; s < slots.load(); ++s) {
    marks[s].free_for.store(stopped_mark);
    marks[s].free_for.notify_all();
  }
}

int first_unhanded_block() { return handed.load(); }

// Ask only for blocks not yet handed on: the mark keeps its old number while the slot is being
// refilled.
bool complete_block(int block, const char*& text, std::size_t& length) {
  if (block >= blocks.load()) return false;
  if (marks_of(block).complete.load(std::memory_order_acquire) != block) return false;
  text = storage_of(block);
  length = block_length(block);
  return true;
}

/*
 * Runs the ring as one object whose slots alternate between filling and writing: free_for admits
 * the worker of one block, and complete tells the writer that its lines are in. start must set the
 * counts first, because a block's slot is its number modulo the slot count. After stop, slot_for
 * returns null, so waiting workers can leave.
 */
#include "files/line_ring.h"

namespace {

// free_for of every slot once the ring is stopped: no block has this number.
constexpr int stopped_mark = -2;

}  // namespace

line_ring line_ring::the_ring;

void line_ring::start(long line_count, int slot_count) {
  lines_.store(line_count);
  // Rounds up: 619 lines make (619 + 617) / 618 = 2 blocks.
  blocks_.store(static_cast<int>((line_count + lines_per_block - 1) / lines_per_block));
  slots_.store(slot_count);
  handed_.store(0);
  stopped_.store(false);
  for (int s = 0; s < slot_count; ++s) {
    marks_[s].complete.store(-1);
    marks_[s].free_for.store(s);
  }
}

std::size_t line_ring::block_length(int block) const {
  const long first_line = static_cast<long>(block) * lines_per_block;
  const long rest = lines_.load(std::memory_order_relaxed) - first_line;
  return static_cast<std::size_t>(rest < lines_per_block ? rest : lines_per_block) *
         disk_line_length;
}

char* line_ring::slot_for(int block) {
  std::atomic<int>& free_for = marks_[slot_of(block)].free_for;
  for (;;) {
    const int now = free_for.load(std::memory_order_acquire);
    if (now == block) return storage_[slot_of(block)];
    if (now == stopped_mark) return nullptr;
    free_for.wait(now, std::memory_order_acquire);
  }
}

void line_ring::block_complete(int block) {
  std::atomic<int>& complete = marks_[slot_of(block)].complete;
  // Release makes the lines written before it visible to whoever reads this number with acquire;
  // storing it earlier would expose a half-filled slot.
  complete.store(block, std::memory_order_release);
  complete.notify_one();
}

const char* line_ring::wait_block(int block) {
  std::atomic<int>& complete = marks_[slot_of(block)].complete;
  for (;;) {
    const int now = complete.load(std::memory_order_acquire);
    if (now == block) return storage_[slot_of(block)];
    complete.wait(now, std::memory_order_acquire);
  }
}

void line_ring::block_handed(int block) {
  // Counted before the slot is freed: a handler never finds a block in
  // its slot that is already on disk.
  handed_.store(block + 1);
  std::atomic<int>& free_for = marks_[slot_of(block)].free_for;
  free_for.store(block + slots_.load(std::memory_order_relaxed), std::memory_order_release);
  free_for.notify_all();
}

void line_ring::stop() {
  stopped_.store(true);
  // Set to the block count, this makes first_unhanded_block return a number that complete_block
  // refuses.
  handed_.store(blocks_.load());
  for (int s = 0; s < slots_.load(); ++s) {
    marks_[s].free_for.store(stopped_mark);
    marks_[s].free_for.notify_all();
  }
}

bool line_ring::complete_block(int block, const char*& text, std::size_t& length) const {
  if (block >= blocks_.load()) return false;
  if (marks_[slot_of(block)].complete.load(std::memory_order_acquire) != block) return false;
  text = storage_[slot_of(block)];
  length = block_length(block);
  return true;
}

#include "ephem/run/threaded_run.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "ephem/days.h"
#include "files/ephemeris_file.h"
#include "files/ephemeris_line.h"
#include "files/line_ring.h"
#include "runtime/fatal.h"
#include "runtime/io_state.h"
#include "runtime/signals.h"

namespace {

// Below this many days starting the threads costs about what they save.
constexpr std::int32_t parallel_min_days = 4096;
constexpr int max_workers = 64;
// Slots in the ring for each worker. The writer takes the blocks in order,
// so one worker held up in its block (preempted on a busy machine) holds up
// the writer, and the other workers can go on only into free slots. With
// eight slots for each worker they ride out a stall of a few milliseconds;
// 15 workers then take about 8 MB of ring.
constexpr int slots_per_worker = 8;

line_ring& ring = line_ring::the_ring;

// Hands out the blocks in day order together with the day before each
// block's first line. The day moves by the same steps as in the one-thread
// loop, so every line carries the same day value.
class day_cursor {
 public:
  explicit day_cursor(double day) : day_(day) {}

  bool claim(int& block, double& day_before) {
    const std::lock_guard lock(mutex_);
    if (next_ >= ring.block_count() || ring.stopped()) return false;
    block = next_++;
    day_before = day_;
    day_ = days_after(day_, static_cast<long long>(ring.block_length(block) / disk_line_length));
    return true;
  }

 private:
  std::mutex mutex_;
  int next_ = 0;
  double day_;
};

// A worker: renders blocks until none is left or the ring is stopped.
void render_blocks(const run_geometry& geometry, day_cursor& cursor) {
  int block;
  double day;
  while (cursor.claim(block, day)) {
    char* line = ring.slot_for(block);
    if (!line) return;
    each_row(geometry, day, ring.block_length(block) / disk_line_length,
             [&line](const ephem_row& row) {
               render_disk_line(row, line);
               line += disk_line_length;
             });
    ring.block_complete(block);
  }
}

// KEPTAB_THREADS as a count of 1 or more, capped at max_workers; 0 when it
// is not a whole number of 1 or more.
int threads_from_environment(const char* text) {
  if (!*text) return 0;
  long value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return 0;
    value = std::min<long>(value * 10 + (*c - '0'), max_workers);
  }
  return static_cast<int>(value);
}

// The kernel refuses a set smaller than its own (EINVAL) on machines with
// more CPUs than a cpu_set_t holds, so the set grows until it fits.
int usable_cores() {
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    const bool got = ::sched_getaffinity(0, size, set) == 0;
    const int count = got ? CPU_COUNT_S(size, set) : 0;
    const bool too_small = !got && errno == EINVAL;
    CPU_FREE(set);
    if (got) return count;
    if (!too_small) break;
  }
  return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace

int worker_count(std::int32_t day_count) {
  if (day_count < parallel_min_days) return 1;
  const char* text = std::getenv("KEPTAB_THREADS");
  const int chosen = text ? threads_from_environment(text) : 0;
  return std::clamp(chosen ? chosen : usable_cores(), 1, max_workers);
}

bool write_days_threaded(const run_geometry& geometry, double day, std::int32_t day_count,
                         int workers) {
  begin_ephem_lines();
  day_cursor cursor(day);
  std::vector<std::thread> threads;
  {
    const signal_hold hold;  // the workers inherit the mask
    ring.start(day_count, std::min(slots_per_worker * workers, max_slots));
    workers = std::min(workers, ring.block_count());
    try {
      for (int w = 0; w < workers; ++w)
        threads.emplace_back(render_blocks, std::cref(geometry), std::ref(cursor));
    } catch (const std::system_error&) {
      // Fewer workers than asked for do the same work, only slower.
    }
    if (threads.empty()) {
      ring.start(0, 1);
      record_write_end();
      return false;
    }
  }

  const int blocks = ring.block_count();
  for (int b = 0; b < blocks; ++b) {
    const char* lines = ring.wait_block(b);
    // The one-thread loop passes its last lines on when the file is closed,
    // after the last row's write has ended.
    if (b == blocks - 1) record_write_end();
    int error;
    {
      const signal_hold hold;
      error = hand_ephem_lines(lines, ring.block_length(b));
      if (error) {
        ring.stop();
      } else {
        ring.block_handed(b);
      }
    }
    if (error) {
      for (std::thread& t : threads) t.join();
      report_system_error(error, "write");
    }
  }
  for (std::thread& t : threads) t.join();
  return true;
}

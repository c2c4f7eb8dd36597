/*
 * Spreads random cases over threads with a result that does not depend on timing: a shard's seed
 * and count follow from its index, and mismatches are searched in index order after the join.
 */
#include "sharded.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// A fixed number of shards, so that every machine runs the same cases.
constexpr std::uint64_t shard_count = 32;

}  // namespace

std::uint64_t heavy_cases(std::uint64_t full) {
  double share = 1.0;
  if (const char* text = std::getenv("KEPTAB_HEAVY_SHARE")) share = std::strtod(text, nullptr);
  // The negated test also catches not a number; like the 0 from unreadable text, it falls back to
  // the full count.
  if (!(share > 0.0 && share <= 1.0)) share = 1.0;
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(static_cast<double>(full) * share));
}

std::string run_sharded(std::uint64_t total,
                        const std::function<std::string(std::mt19937_64&, std::uint64_t)>& shard) {
  std::vector<std::string> found(shard_count);
  std::atomic<std::uint64_t> next{0};
  auto worker = [&] {
    // next++ gives an index to one worker alone, so found[i] has a single writer and needs no
    // lock.
    for (std::uint64_t i; (i = next++) < shard_count;) {
      std::mt19937_64 gen(0x6b65707461620000u + i);
      // Of 100 cases, shards 0 to 3 take four each and the other 28 three.
      found[i] = shard(gen, total / shard_count + (i < total % shard_count ? 1 : 0));
    }
  };
  const unsigned workers = std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, shard_count);
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  for (const std::string& f : found)
    if (!f.empty()) return f;
  return {};
}

std::string describe(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%a (%.17g)", x, x);
  return text;
}

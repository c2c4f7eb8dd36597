// Differential tests: many random cases, spread over the machine's threads.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>

// full scaled by KEPTAB_HEAVY_SHARE (a number in (0, 1], default 1); the
// sanitizer build sets a small share. Never less than 1.
std::uint64_t heavy_cases(std::uint64_t full);

// Splits total cases into a fixed number of shards, run on the hardware
// threads. Each shard gets its own generator, seeded from its index, and a
// count; it returns the description of its first mismatch, or an empty text.
// The result is the first non-empty description, or an empty text when
// every shard agreed.
std::string run_sharded(std::uint64_t total,
                        const std::function<std::string(std::mt19937_64&, std::uint64_t)>& shard);

// A binary64 as hexadecimal and decimal text, for mismatch reports.
std::string describe(double x);

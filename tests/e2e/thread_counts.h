// The two ways a long run writes its table, for the end-to-end tests that
// must hold on both: the one-thread loop and worker threads
// (KEPTAB_THREADS). The program starts workers from 4096 days on; a run of
// threaded_run_days is long enough and still takes only milliseconds.
#pragma once

#include <string>
#include <vector>

#include "program_run.h"

inline const std::vector<int> thread_counts = {1, 4};
inline constexpr int threaded_run_days = 5000;

// options with KEPTAB_THREADS set to threads.
inline run_options with_threads(int threads, run_options options = {}) {
  options.environment.emplace_back("KEPTAB_THREADS", std::to_string(threads));
  return options;
}

inline std::string threads_name(int threads) {
  return threads == 1 ? "one_thread" : std::to_string(threads) + "_threads";
}

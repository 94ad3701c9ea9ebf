#pragma once

// Runs one history: the real program with the simulator beside it, POS
// clients selling through it over HTTP on 127.0.0.1, and faults (kill -9 and
// restart, a slow or lost register link, a declined card) chosen by a PRNG
// seeded with the history's seed, so a failing history can be run again.

#include <chrono>
#include <cstdint>

#include "history/sale_history.h"

namespace velmo::history {

struct HistoryOptions {
  std::uint64_t seed = 1;
  std::chrono::seconds length{45};  // how long clients sell and faults strike
  int keyedClients = 3;
};

// Records the whole history, including what the register printed once every
// client had its final answer. Throws when the program cannot be started or
// paired at all.
RecordedHistory runHistory(const HistoryOptions& options);

}  // namespace velmo::history

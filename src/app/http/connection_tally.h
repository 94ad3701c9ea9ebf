#pragma once

#include <atomic>
#include <cstdint>

namespace velmo {

// What the front door did with connections since the start, across the new
// servers a re-bind makes: read at any time without a lock.
struct ConnectionTally {
  std::atomic<std::int64_t> open{0};
  // Turned away at the connection cap, with no keyless connection to give way.
  std::atomic<std::int64_t> refusedAtCap{0};
  // Turned away for want of a worker thread.
  std::atomic<std::int64_t> refusedNoWorker{0};
  // Keyless connections closed to make room for a new one.
  std::atomic<std::int64_t> closedForRoom{0};
};

}  // namespace velmo

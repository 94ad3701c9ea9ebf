#pragma once

#include <chrono>
#include <string>

namespace velmo {

// The compact duration form of the log: 850µs, 1.234567ms, 2.5s, 1m30.002s,
// 1h0m5s. Trailing zeros of a fraction are dropped.
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace velmo

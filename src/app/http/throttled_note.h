#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "platform/clock.h"

namespace velmo {

// Counts events of one kind and says when a log line about them is due: at
// the first, then at most once a minute however many come.
class ThrottledNote {
 public:
  explicit ThrottledNote(Clock& clock) : clock_(clock) {}

  // The number of events since the last line when a line is due now.
  std::optional<long> count() {
    std::lock_guard lock(mu_);
    ++unnoted_;
    const Clock::time_point now = clock_.now();
    if (noted_ && now - *noted_ < std::chrono::minutes(1)) return std::nullopt;
    noted_ = now;
    long events = unnoted_;
    unnoted_ = 0;
    return events;
  }

 private:
  Clock& clock_;
  std::mutex mu_;
  std::optional<Clock::time_point> noted_;
  long unnoted_ = 0;
};

}  // namespace velmo

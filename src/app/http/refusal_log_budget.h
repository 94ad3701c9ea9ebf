#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/clock.h"

namespace velmo {

// How many lines refused requests without the key may add to the log: a
// peer without the key cannot fill the log (and so push the sales out of
// it) however fast it knocks. Each minute takes up to kLinesPerMinute of
// them; the rest are counted, and the count is reported once that minute is
// over.
class RefusalLogBudget {
 public:
  static constexpr int kLinesPerMinute = 30;

  explicit RefusalLogBudget(Clock& clock) : clock_(clock) {}

  // True when the line of one more such request may be written.
  bool allow() {
    std::lock_guard lock(mu_);
    roll();
    if (used_ < kLinesPerMinute) {
      ++used_;
      return true;
    }
    ++leftOut_;
    leftOutMinute_ = minute_;
    return false;
  }

  // The number of lines left out in minutes now over, once; zero when none.
  long takeLeftOut() {
    std::lock_guard lock(mu_);
    roll();
    if (leftOut_ == 0 || leftOutMinute_ == minute_) return 0;
    long count = leftOut_;
    leftOut_ = 0;
    return count;
  }

 private:
  void roll() {
    const Clock::time_point now = clock_.now();
    if (started_ && now - *started_ < std::chrono::minutes(1)) return;
    started_ = now;
    ++minute_;
    used_ = 0;
  }

  Clock& clock_;
  std::mutex mu_;
  std::optional<Clock::time_point> started_;
  std::uint64_t minute_ = 0;
  int used_ = 0;
  long leftOut_ = 0;
  std::uint64_t leftOutMinute_ = 0;
};

}  // namespace velmo

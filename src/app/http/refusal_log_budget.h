#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/clock.h"

namespace velmo {

// How many lines requests without the key may add to the log, refused or
// answered: neither a peer without the key nor a page of this PC polling a
// keyless route can fill the log (and so push the sales out of it) however
// fast it asks. Each minute takes up to kLinesPerMinute of them; the rest
// are counted, and the counts are reported once that minute is over. Lines
// of keyed requests and the services' own lines are never rationed.
class RefusalLogBudget {
 public:
  static constexpr int kLinesPerMinute = 30;

  explicit RefusalLogBudget(Clock& clock) : clock_(clock) {}

  enum class Outcome { Refused, Answered };

  // True when the line of one more such request may be written.
  bool allow(Outcome outcome = Outcome::Refused) {
    std::lock_guard lock(mu_);
    roll();
    if (used_ < kLinesPerMinute) {
      ++used_;
      return true;
    }
    ++(outcome == Outcome::Refused ? leftOut_.refused : leftOut_.answered);
    leftOutMinute_ = minute_;
    return false;
  }

  struct LeftOut {
    long refused = 0;
    long answered = 0;
  };

  // The numbers of lines left out in minutes now over, once; zeros when none.
  LeftOut takeLeftOut() {
    std::lock_guard lock(mu_);
    roll();
    if ((leftOut_.refused == 0 && leftOut_.answered == 0) || leftOutMinute_ == minute_) return {};
    return std::exchange(leftOut_, LeftOut{});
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
  LeftOut leftOut_;
  std::uint64_t leftOutMinute_ = 0;
};

}  // namespace velmo

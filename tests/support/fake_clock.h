#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace velmo::testing {

// Virtual time: sleeping advances the clock at once, so a 120-second rule runs
// in microseconds. Every sleep is recorded for tests that check the pauses.
class FakeClock final : public Clock {
 public:
  time_point now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }

  void sleepFor(duration d) override {
    std::lock_guard lock(mu_);
    now_ += d;
    sleeps_.push_back(d);
  }

  // Calendar time moves with the virtual time, from a fixed day.
  std::chrono::system_clock::time_point wallNow() const override {
    std::lock_guard lock(mu_);
    return kWallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - start_);
  }

  void advance(duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }

  std::vector<duration> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

  duration elapsed() const {
    std::lock_guard lock(mu_);
    return now_ - start_;
  }

 private:
  static constexpr std::chrono::system_clock::time_point kWallStart{std::chrono::seconds(1'800'000'000)};
  mutable std::mutex mu_;
  time_point start_{std::chrono::hours(1)};
  time_point now_{start_};
  std::vector<duration> sleeps_;
};

}  // namespace velmo::testing

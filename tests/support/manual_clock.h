#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/clock.h"

namespace velmo::testing {

// Virtual time that moves only when the test moves it: a sleep waits until
// advance has carried the clock past its end. For threads that sleep in a
// loop (a ticker), where a clock that jumps at every sleep would spin.
class ManualClock final : public Clock {
 public:
  time_point now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }

  std::chrono::system_clock::time_point wallNow() const override {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        now().time_since_epoch()));
  }

  void sleepFor(duration d) override {
    std::unique_lock lock(mu_);
    const time_point end = now_ + d;
    ++sleeping_;
    ++sleepCalls_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ || now_ >= end; });
    --sleeping_;
    changed_.notify_all();
  }

  void advance(duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
    changed_.notify_all();
  }

  // Waits (in real time) until this many threads sleep.
  bool waitForSleepers(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sleeping_ >= n; });
  }

  int sleepCalls() const {
    std::lock_guard lock(mu_);
    return sleepCalls_;
  }

  // Waits (in real time) until sleep has been called this many times.
  bool waitForSleepCalls(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sleepCalls_ >= n; });
  }

  // Every sleep, now and later, returns at once: for the end of a test.
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  time_point now_{std::chrono::hours(1)};
  int sleeping_ = 0;
  int sleepCalls_ = 0;
  bool released_ = false;
};

}  // namespace velmo::testing

#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "platform/clock.h"

namespace velmo {

// Work done again and again on a thread of its own, until stopped: the
// keypad keeper, the keyed-sale upkeep. Its owner stops it before anything it
// uses goes away, and a stopped task has returned from its last pass, so a
// drained program calls the register no more.
//
// The pause between passes goes through the injected clock in short steps,
// so a stop waits for one step, not for a whole period (an hour, for the
// upkeep).
class PeriodicTask {
 public:
  static constexpr auto kStopCheckStep = std::chrono::milliseconds(200);

  // first runs once, at once; then pass runs after every period.
  PeriodicTask(Clock& clock, Clock::duration period, std::function<void()> pass, std::function<void()> first = {})
      : worker_([this, &clock, period, pass = std::move(pass), first = std::move(first)] {
          if (first && !stopped_) first();
          while (pauseFor(clock, period)) pass();
        }) {}

  ~PeriodicTask() { stop(); }
  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

  // Waits for the pass under way, if any, to end.
  void stop() {
    stopped_ = true;
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  }

 private:
  // False once stopped.
  bool pauseFor(Clock& clock, Clock::duration period) {
    for (Clock::duration left = period; left > Clock::duration::zero() && !stopped_;) {
      const Clock::duration step = std::min<Clock::duration>(left, kStopCheckStep);
      clock.sleepFor(step);
      left -= step;
    }
    return !stopped_;
  }

  std::atomic<bool> stopped_{false};
  // Last: the thread starts once the flag it reads exists.
  std::thread worker_;
};

}  // namespace velmo

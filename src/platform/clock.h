#pragma once

#include <chrono>

namespace velmo {

// Every wait, pause and deadline of the system goes through a Clock, so tests
// can run the long register rules (20 s, 30 s, 120 s) in virtual time.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  virtual void sleepFor(duration d) = 0;
  // The calendar time, for what must keep its age across restarts of the
  // process or the PC (steady time starts again at every boot).
  virtual std::chrono::system_clock::time_point wallNow() const = 0;
};

// The real clock: steady time and real sleeps.
Clock& systemClock();

}  // namespace velmo

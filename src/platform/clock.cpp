/*
 * Backs Clock with the standard library: steady time for deadlines, real thread sleeps and
 * calendar time, through one shared instance that holds no state.
 */
#include "platform/clock.h"

#include <thread>

namespace velmo {
namespace {

class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleepFor(duration d) override { std::this_thread::sleep_for(d); }
  std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace velmo

/*
 * Polls a service's state against the caller's clock, and builds on that a stop that waits until
 * the service has finished.
 */
#include "winsvc/service_waits.h"

namespace velmo {
namespace {

using platform::ServiceRunState;

constexpr auto kStatePause = std::chrono::milliseconds(500);
// A service with nothing to finish stops within a moment; one still stopping
// after this is waiting for a register operation, which is worth a line.
constexpr auto kQuickStop = std::chrono::seconds(2);

}  // namespace

// The deadline is tested after the look, so even a zero limit looks once. With a limit of 1 s and
// a pause of 500 ms, the looks fall at about 0, 500 and 1000 ms.
bool waitUntil(Clock& clock, std::chrono::steady_clock::duration limit, std::chrono::steady_clock::duration pause,
               const std::function<bool()>& reached) {
  const auto deadline = clock.now() + limit;
  for (;;) {
    if (reached()) return true;
    if (clock.now() >= deadline) return false;
    clock.sleepFor(pause);
  }
}

bool hasState(platform::Service& service, ServiceRunState state) {
  Result<ServiceRunState> current = service.queryState();
  return current.ok() && *current == state;
}

Status stopAndWait(platform::Service& service, Clock& clock, const std::function<void()>& onStillStopping) {
  Result<ServiceRunState> state = service.queryState();
  if (state.ok() && *state == ServiceRunState::kStopped) return Status::OK();
  // After a failed query the state is unknown, so the stop is sent anyway; a service already
  // stopping would refuse a second one and is only waited for.
  if (!state.ok() || *state != ServiceRunState::kStopPending) {
    if (Status refused = service.sendStop(); !refused.ok()) return refused;
  }
  bool told = false;
  const auto asked = clock.now();
  bool stopped = waitUntil(clock, kLongestDrain, kStatePause, [&] {
    // Looked at before the line is considered, so a service found stopped at the 2 s mark brings
    // none. A failed query counts as not stopped yet.
    if (hasState(service, ServiceRunState::kStopped)) return true;
    if (!told && clock.now() - asked >= kQuickStop && onStillStopping) {
      onStillStopping();
      told = true;
    }
    return false;
  });
  if (stopped) return Status::OK();
  return Status::Unavailable("it was still stopping after " +
                             std::to_string(std::chrono::duration_cast<std::chrono::minutes>(kLongestDrain).count()) +
                             " minutes: the register operation under way has not ended");
}

}  // namespace velmo

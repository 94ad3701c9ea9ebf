#pragma once

#include <chrono>
#include <functional>

#include "platform/clock.h"
#include "platform/service_manager.h"
#include "status.h"

namespace velmo {

// How long a stop may take. The service lets the register operation under
// way finish first, and the register's own deadlines bound that: a sale
// waits at most 120 s for the register (and its card terminal) to finish,
// after its lines and before its read-back, each call with its own time-out.
// A computer shutdown grants the service the same time.
inline constexpr auto kLongestDrain = std::chrono::minutes(3);

// A service marked for deletion (uninstalled while it still ran) is gone as
// soon as the last handle to it is closed: a service console left open holds
// one.
inline constexpr auto kLongestRemoval = std::chrono::seconds(30);

// Looks until reached says yes or the limit has passed on the clock, every
// pause; the first look at once. Whether it was reached.
bool waitUntil(Clock& clock, std::chrono::steady_clock::duration limit, std::chrono::steady_clock::duration pause,
               const std::function<bool()>& reached);

// Whether the service reports that state (a failed query: no).
bool hasState(platform::Service& service, platform::ServiceRunState state);

// Stops the service unless it is stopped or stopping already, and waits
// until it has stopped, at most the drain's limit. onStillStopping is called
// once when it is still stopping after a couple of seconds. A failure when the stop
// is refused (its text) or the limit passed.
Status stopAndWait(platform::Service& service, Clock& clock, const std::function<void()>& onStillStopping);

}  // namespace velmo

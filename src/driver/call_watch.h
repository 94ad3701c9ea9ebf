#pragma once

#include <optional>

#include "driver/driver_library.h"
#include "driver/result_codes.h"
#include "platform/clock.h"

namespace velmo {

// One driver call as it ended: which procedure, what it answered and how long
// the library took.
struct DriverCallEnd {
  Proc proc;
  // None for a procedure whose word is no result (the version text, the
  // detail code, close_all). A procedure the library lacks has its
  // missing-procedure result.
  std::optional<VelmoExtError> result;
  Clock::duration took{};
};

// Told of every call the binding makes, on the call thread, just after the
// call: it must be brief and never call the binding (the call would wait for
// its own thread).
class DriverCallWatcher {
 public:
  virtual ~DriverCallWatcher() = default;
  // The clock the calls are timed with.
  virtual const Clock& callClock() const = 0;
  virtual void callEnded(const DriverCallEnd& call) = 0;
};

// What the call tells of the link (RegisterContact in result_codes.h).
RegisterContact contactOf(const DriverCallEnd& call);

}  // namespace velmo

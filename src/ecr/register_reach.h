#pragma once

#include <mutex>
#include <optional>

#include "driver/call_watch.h"
#include "platform/clock.h"

namespace velmo {

// The register as the last driver calls found it.
struct RegisterSeen {
  // Whether the last call that could tell reached the register; none until one did.
  std::optional<bool> reachable;
  std::optional<Clock::time_point> checkedAt;    // that call's end
  std::optional<Clock::time_point> lastContact;  // the end of the last call the register answered
  // Whether the printer had paper, as the last call that could tell said.
  std::optional<bool> paperPresent;
};

// Last-known reachability of the register, kept from the results of every
// driver call (the keypad keeper's pass makes one every five seconds). Read
// without asking the register or waiting for an operation: its own lock
// guards a few values only.
class RegisterReach {
 public:
  void note(const DriverCallEnd& call, Clock::time_point endedAt);
  RegisterSeen seen() const;

 private:
  mutable std::mutex mu_;
  RegisterSeen seen_;
};

}  // namespace velmo

#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "driver/velmo_ext.h"
#include "ecr/connection.h"
#include "ecr/failure.h"

namespace velmo {

// The shop's wish for the register's keypad (locked by default) and the
// keeper that applies it again every five seconds, so a register that
// restarted or was unlocked by hand comes back to the wish.
class KeypadLock {
 public:
  KeypadLock(VelmoExt& ecr, EcrConnection& connection);

  // Records the wish and applies it at once; the failure when the register
  // is not ready (not paired, no library).
  std::optional<ClientFailure> lock();
  std::optional<ClientFailure> unlock();

  bool lockDesired();
  void setLockState(bool locked);
  // Sends the wish to the register; a refusal is only logged.
  void applyLockState();

  // How often the keeper runs a pass.
  static constexpr std::chrono::seconds kKeeperPeriod{5};
  // One pass of the keeper: a register that does not answer, or has a sale
  // open, is left alone until the next pass.
  void keeperPass();

 private:
  VelmoExt& ecr_;
  EcrConnection& connection_;
  // Guards only the wish; never held during a driver call.
  std::mutex mu_;
  bool desiredLocked_ = true;
};

}  // namespace velmo

#include "ecr/keypad_lock.h"

#include "driver/register_states.h"
#include "ecr/driver_timeouts.h"
#include "logging/logger.h"

namespace velmo {

KeypadLock::KeypadLock(VelmoExt& ecr, EcrConnection& connection) : ecr_(ecr), connection_(connection) {}

std::optional<ClientFailure> KeypadLock::lock() {
  if (auto failure = connection_.ensureReady()) return failure;
  setLockState(true);
  logf("[LOCK] ECR keypad locked");
  return std::nullopt;
}

std::optional<ClientFailure> KeypadLock::unlock() {
  if (auto failure = connection_.ensureReady()) return failure;
  setLockState(false);
  logf("[UNLOCK] ECR keypad unlocked");
  return std::nullopt;
}

bool KeypadLock::lockDesired() {
  std::lock_guard lock(mu_);
  return desiredLocked_;
}

void KeypadLock::setLockState(bool locked) {
  {
    std::lock_guard lock(mu_);
    desiredLocked_ = locked;
  }
  applyLockState();
}

// The wish's lock is released before the driver call: the call may wait
// behind a long sale step on the call thread, and readers of the wish must
// not wait with it.
void KeypadLock::applyLockState() {
  if (lockDesired()) {
    VelmoExtError result = ecr_.BlockEcrKeys();
    if (result != VelmoNoError) logf("[LOCK] block_ecr_keys: %s", to_string(result).c_str());
    return;
  }
  VelmoExtError result = ecr_.UnblockEcrKeys();
  if (result != VelmoNoError) logf("[LOCK] unblock_ecr_keys: %s", to_string(result).c_str());
}

void KeypadLock::keeperPass() {
  EcrSaleStateResult state = ecr_.EcrSaleState(timeouts::kLockProbeMs);
  if (state.result != VelmoNoError || state.ecrState == kEcrSaleOpen) return;
  applyLockState();
}

}  // namespace velmo

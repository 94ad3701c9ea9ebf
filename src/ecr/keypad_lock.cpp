#include "ecr/keypad_lock.h"

#include <chrono>
#include <thread>

#include <httplib.h>

#include "ecr/handler.h"
#include "ecr/http_reply.h"
#include "logging/logger.h"

namespace velmo {
namespace {

constexpr auto kLockKeeperPeriod = std::chrono::seconds(5);
constexpr std::uint32_t kLockProbeTimeoutMs = 1000;
// ECR state while a sale is open: the sale owns the keypad until it ends.
constexpr std::int32_t kEcrStateSaleOpen = 5;

nlohmann::ordered_json lockReply(bool locked) {
  nlohmann::ordered_json body;
  body["locked"] = locked;
  body["success"] = true;
  return body;
}

}  // namespace

bool Handler::lockDesired() {
  std::lock_guard lock(lockMu);
  return desiredLocked;
}

void Handler::setLockState(bool locked) {
  {
    std::lock_guard lock(lockMu);
    desiredLocked = locked;
  }
  applyLockState();
}

// lockMu is released before the driver call: the call may wait behind a long
// sale step on the call thread, and readers of the wish must not wait with it.
void Handler::applyLockState() {
  if (lockDesired()) {
    VelmoExtError result = ecr.BlockEcrKeys();
    if (result != VelmoNoError) logf("[LOCK] block_ecr_keys: %s", to_string(result).c_str());
    return;
  }
  VelmoExtError result = ecr.UnblockEcrKeys();
  if (result != VelmoNoError) logf("[LOCK] unblock_ecr_keys: %s", to_string(result).c_str());
}

// A register that does not answer, or has a sale open, is left alone; the
// next pass tries again.
void Handler::lockKeeperPass() {
  EcrSaleStateResult state = ecr.EcrSaleState(kLockProbeTimeoutMs);
  if (state.result != VelmoNoError || state.ecrState == kEcrStateSaleOpen) return;
  applyLockState();
}

void Handler::runLockKeeper() {
  for (;;) {
    clock.sleepFor(kLockKeeperPeriod);
    lockKeeperPass();
  }
}

void Handler::handleLock(const Req&, Res& w) {
  if (auto failure = ensureReady()) {
    writeJSON(w, 502, failure->toJson());
    return;
  }
  setLockState(true);
  logf("[LOCK] ECR keypad locked");
  writeJSON(w, 200, lockReply(true));
}

void Handler::handleUnlock(const Req&, Res& w) {
  if (auto failure = ensureReady()) {
    writeJSON(w, 502, failure->toJson());
    return;
  }
  setLockState(false);
  logf("[UNLOCK] ECR keypad unlocked");
  writeJSON(w, 200, lockReply(false));
}

void startLockKeeper(Handler& handler) {
  std::thread([&handler] { handler.runLockKeeper(); }).detach();
}

}  // namespace velmo

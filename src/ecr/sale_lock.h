#pragma once

#include <mutex>

namespace velmo {

// The sale lock. Everything that prints on the register or rebuilds its link
// holds it for the whole operation: the sale, its cancellation, pairing and
// unpairing, X and Z reports and the diagnostic run, so these never overlap.
// Status reads and the keypad wish do not take it; their single driver calls
// may fall between the steps of a running sale.
//
// Lock order: the sale lock before the keypad wish's lock, never the reverse.
class SaleLock {
 public:
  // Waits until no other register operation runs, then holds the lock until
  // the returned guard goes.
  [[nodiscard]] std::unique_lock<std::mutex> hold() { return std::unique_lock(mu_); }

  // Whether a register operation is running at this moment.
  bool busy() {
    std::unique_lock lock(mu_, std::try_to_lock);
    return !lock.owns_lock();
  }

 private:
  std::mutex mu_;
};

}  // namespace velmo

/*
 * Keeps for each address a count of wrong keys and the end of its lockout, under one mutex. A
 * caller asks lockedOut before comparing a key, then reports the outcome through wrongKey or
 * rightKey. Stale entries are dropped when their address errs again or when a new address needs
 * room.
 */
#include "app/http/wrong_key_throttle.h"

#include <algorithm>

namespace velmo {

std::optional<std::chrono::seconds> WrongKeyThrottle::lockedOut(const std::string& address) {
  std::lock_guard lock(mu_);
  auto found = peers_.find(address);
  if (found == peers_.end()) return std::nullopt;
  const Clock::time_point now = clock_.now();
  if (now >= found->second.lockedUntil) return std::nullopt;
  // Rounded up, so 200 ms left reads as 1 s and a lockout still running never as zero.
  return std::chrono::ceil<std::chrono::seconds>(found->second.lockedUntil - now);
}

void WrongKeyThrottle::wrongKey(const std::string& address) {
  std::lock_guard lock(mu_);
  const Clock::time_point now = clock_.now();
  auto found = peers_.find(address);
  if (found != peers_.end() && forgotten(found->second, now)) {
    peers_.erase(found);
    found = peers_.end();
  }
  if (found == peers_.end()) {
    if (peers_.size() >= kMaxPeers) makeRoom(now);
    found = peers_.emplace(address, Peer{}).first;
  }
  Peer& peer = found->second;
  peer.lastWrongKey = now;
  if (++peer.wrongKeys <= kFreeWrongKeys) return;
  // Doubling stops at the cap long before the shift could overflow.
  const int doublings = std::min(peer.wrongKeys - kFreeWrongKeys - 1, 16);
  // The 11th wrong key has 0 doublings and pauses 1 s, the 12th 2 s, the 16th 32 s; the 17th would
  // give 64 s and is held to 60.
  const std::chrono::seconds pause = std::min(kFirstPause * (1 << doublings), kLongestPause);
  peer.lockedUntil = now + pause;
}

void WrongKeyThrottle::rightKey(const std::string& address) {
  std::lock_guard lock(mu_);
  peers_.erase(address);
}

std::size_t WrongKeyThrottle::peersKept() {
  std::lock_guard lock(mu_);
  return peers_.size();
}

// The forgotten first; else the one whose last wrong key is oldest.
void WrongKeyThrottle::makeRoom(Clock::time_point now) {
  for (auto peer = peers_.begin(); peer != peers_.end();) {
    peer = forgotten(peer->second, now) ? peers_.erase(peer) : std::next(peer);
  }
  if (peers_.size() < kMaxPeers) return;
  auto oldest = std::min_element(peers_.begin(), peers_.end(), [](const auto& a, const auto& b) {
    return a.second.lastWrongKey < b.second.lastWrongKey;
  });
  peers_.erase(oldest);
}

}  // namespace velmo

#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/clock.h"

namespace velmo {

// Slows a peer that guesses the key. After kFreeWrongKeys wrong keys from one
// address, each further one locks that address out of presenting any key for
// a pause that doubles from kFirstPause up to kLongestPause; meanwhile its
// requests that carry a key are refused without the key being compared, so
// a right guess shows no sooner than a wrong one. A refusal answers at once:
// a delayed answer would hold a connection's place while it waits.
//
// An address whose last wrong key lies kForgetAfter back starts afresh, and
// the right key forgets it at once. At most kMaxPeers addresses are kept; a
// new one takes the place of the one whose last wrong key is oldest.
class WrongKeyThrottle {
 public:
  static constexpr int kFreeWrongKeys = 10;
  static constexpr std::chrono::seconds kFirstPause{1};
  static constexpr std::chrono::seconds kLongestPause{60};
  static constexpr std::chrono::minutes kForgetAfter{15};
  static constexpr std::size_t kMaxPeers = 1024;

  explicit WrongKeyThrottle(Clock& clock) : clock_(clock) {}

  // The whole seconds until the address may present a key again; none when
  // it may now.
  std::optional<std::chrono::seconds> lockedOut(const std::string& address);
  void wrongKey(const std::string& address);
  void rightKey(const std::string& address);

  std::size_t peersKept();

 private:
  struct Peer {
    int wrongKeys = 0;
    Clock::time_point lastWrongKey{};
    Clock::time_point lockedUntil{};
  };

  bool forgotten(const Peer& peer, Clock::time_point now) const { return now - peer.lastWrongKey >= kForgetAfter; }
  void makeRoom(Clock::time_point now);

  Clock& clock_;
  std::mutex mu_;
  std::unordered_map<std::string, Peer> peers_;
};

}  // namespace velmo

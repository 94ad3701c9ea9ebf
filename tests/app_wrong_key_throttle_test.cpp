// How a peer guessing the key is slowed, in virtual time.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/http/wrong_key_throttle.h"
#include "support/manual_clock.h"

namespace velmo {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Every step runs on the manual clock, so minutes of pauses pass without waiting. The count of
// wrong keys has to outlive each pause: were it dropped when a pause ends, the second pause would
// be 1 s again instead of 2 s.
TEST(WrongKeyThrottle, AfterTheFreeWrongKeysEachOneLocksTheAddressForAPauseThatDoublesUpToItsCap) {
  testing::ManualClock clock;
  WrongKeyThrottle throttle(clock);
  const std::string guesser = "192.168.1.66";
  for (int i = 0; i < WrongKeyThrottle::kFreeWrongKeys; ++i) {
    throttle.wrongKey(guesser);
    EXPECT_FALSE(throttle.lockedOut(guesser)) << "locked after " << i + 1 << " wrong keys";
  }
  // Doubling 32 would give 64, so the cap shows first at the seventh pause, and the repeats show
  // it holds.
  for (int pause : {1, 2, 4, 8, 16, 32, 60, 60, 60}) {
    SCOPED_TRACE("pause " + std::to_string(pause));
    throttle.wrongKey(guesser);
    EXPECT_EQ(throttle.lockedOut(guesser), seconds(pause));
    EXPECT_FALSE(throttle.lockedOut("192.168.1.10")) << "another address paid for it";
    // For the 4 s pause this advances 3999 ms; the 1 ms left is reported as a whole second, never
    // as zero.
    clock.advance(seconds(pause) - std::chrono::milliseconds(1));
    EXPECT_EQ(throttle.lockedOut(guesser), seconds(1)) << "the last moment of the pause, rounded up";
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(throttle.lockedOut(guesser)) << "still locked when the pause is over";
  }
}

TEST(WrongKeyThrottle, TheRightKeyOrAQuietSpellStartsTheAddressAfresh) {
  testing::ManualClock clock;
  WrongKeyThrottle throttle(clock);
  auto guessUntilLocked = [&](const std::string& address) {
    int guesses = 0;
    // The bound ends the loop should the address never lock. An address already locked yields 0.
    while (!throttle.lockedOut(address) && guesses < 100) {
      throttle.wrongKey(address);
      ++guesses;
    }
    return guesses;
  };
  // The free wrong keys plus the one that locks; a remembered count would lock on the first guess
  // and return 1.
  const int free = WrongKeyThrottle::kFreeWrongKeys + 1;
  EXPECT_EQ(guessUntilLocked("10.0.0.5"), free);
  clock.advance(WrongKeyThrottle::kFirstPause);
  throttle.rightKey("10.0.0.5");
  EXPECT_EQ(guessUntilLocked("10.0.0.5"), free) << "the right key did not forget the wrong ones";

  clock.advance(WrongKeyThrottle::kForgetAfter);
  EXPECT_EQ(guessUntilLocked("10.0.0.5"), free) << "wrong keys of a quarter of an hour ago still counted";

  clock.advance(WrongKeyThrottle::kFirstPause);
  // Still short of kForgetAfter since the last wrong key, so a single further one must lock at
  // once.
  clock.advance(WrongKeyThrottle::kForgetAfter - minutes(1));
  throttle.wrongKey("10.0.0.5");
  EXPECT_TRUE(throttle.lockedOut("10.0.0.5")) << "forgotten before the quiet spell was over";
}

// A peer that comes from ever new addresses cannot make the table grow:
// the address whose last wrong key is oldest gives its place.
TEST(WrongKeyThrottle, KeepsABoundedNumberOfAddressesTheLatestFirst) {
  testing::ManualClock clock;
  WrongKeyThrottle throttle(clock);
  const std::string latest = "fd00::1";
  for (size_t i = 0; i < WrongKeyThrottle::kMaxPeers + 200; ++i) {
    // Gives each address its own time, so which one is oldest is never a tie.
    clock.advance(std::chrono::milliseconds(1));
    // Starts at fd00::2, leaving fd00::1 unseen until the table is full.
    throttle.wrongKey("fd00::" + std::to_string(i + 2));
  }
  EXPECT_EQ(throttle.peersKept(), WrongKeyThrottle::kMaxPeers);
  // The newcomer must keep its place between calls, or its count would never reach the lock.
  for (int i = 0; i <= WrongKeyThrottle::kFreeWrongKeys; ++i) throttle.wrongKey(latest);
  EXPECT_TRUE(throttle.lockedOut(latest));
  EXPECT_EQ(throttle.peersKept(), WrongKeyThrottle::kMaxPeers);
}

}  // namespace
}  // namespace velmo

// The keypad lock wish: the routes, the keeper's passes and what the register
// sees of them, through the simulator's journal.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "periodic_task.h"
#include "support/services_fixture.h"

namespace velmo::testing {
namespace {

using std::chrono::seconds;

// Most tests take the journal length as a mark just before an action, and then judge the calls
// recorded after that mark. What pairing or earlier steps called does not disturb the comparison.
class KeypadLockTest : public ServicesTest {
 protected:
  // The keypad procedures called since `from` journal lines.
  std::vector<std::string> keypadCallsSince(size_t from) const {
    std::vector<std::string> calls;
    std::vector<std::string> all = sim.procs();
    // Filtering keeps order and repeats, so two passes show up as two entries. State probes are
    // dropped here; tests that care about them compare the journal length or the full list.
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i] == "block_ecr_keys" || all[i] == "unblock_ecr_keys") calls.push_back(all[i]);
    }
    return calls;
  }

  // Asks the register itself and not the keypad's stored wish, so it shows whether the wish really
  // arrived.
  bool registerKeysBlocked() {
    KeyBlockingResult status = ecr.EcrKeyBlockingStatus(2000);
    EXPECT_EQ(status.result, VelmoNoError);
    return status.blocked;
  }
};

// A clock for a keeper run as the program runs it, on a thread of its own:
// virtual time, and a hook that sees every pause step.
class SteppingClock final : public Clock {
 public:
  explicit SteppingClock(std::function<void(duration)> onStep) : onStep_(std::move(onStep)) {}
  time_point now() const override { return time_point(slept_.load()); }
  std::chrono::system_clock::time_point wallNow() const override { return {}; }
  void sleepFor(duration d) override {
    // A separate load and store is enough because one thread, the keeper's, does the sleeping. The
    // atomic lets another thread read the total meanwhile.
    slept_ = slept_.load() + d;
    // The hook runs on the sleeping thread after the time has moved on, and gets the total slept
    // so far, not the length of this step.
    onStep_(slept_.load());
  }
  duration slept() const { return slept_; }

 private:
  std::function<void(duration)> onStep_;
  std::atomic<duration> slept_{duration::zero()};
};

// The task is in place a moment after its thread starts.
void stopOnceBuilt(const std::atomic<PeriodicTask*>& task) {
  while (task.load() == nullptr) std::this_thread::yield();
  // Both callers run on the task's own thread, one inside the clock's hook and one inside a pass,
  // so stop() is called from within the loop that it ends.
  task.load()->stop();
}

TEST_F(KeypadLockTest, RoutesApplyTheWishAtOnceAndKeeperPassesRepeatIt) {
  pairQuickly();

  size_t mark = sim.procs().size();
  Reply unlock = call("/api/unlock", "POST");
  EXPECT_EQ(unlock.status, 200);
  EXPECT_EQ(unlock.body, "{\"locked\":false,\"success\":true}\n");
  EXPECT_EQ(keypadCallsSince(mark), std::vector<std::string>{"unblock_ecr_keys"});
  EXPECT_FALSE(services->keypad.lockDesired());
  EXPECT_TRUE(log.contains("[UNLOCK] ECR keypad unlocked"));

  mark = sim.procs().size();
  services->keypad.keeperPass();
  services->keypad.keeperPass();
  // Each pass makes two calls, a sale state probe and then the wish, so two passes make 4.
  EXPECT_EQ(sim.procs().size() - mark, 4u);
  EXPECT_EQ(keypadCallsSince(mark), (std::vector<std::string>{"unblock_ecr_keys", "unblock_ecr_keys"}));
  EXPECT_EQ(sim.journalOf("ecr_sale_state").back()["args"]["timeout_ms"], 1000);
  EXPECT_FALSE(registerKeysBlocked());

  mark = sim.procs().size();
  Reply lock = call("/api/lock", "POST");
  EXPECT_EQ(lock.status, 200);
  EXPECT_EQ(lock.body, "{\"locked\":true,\"success\":true}\n");
  EXPECT_EQ(keypadCallsSince(mark), std::vector<std::string>{"block_ecr_keys"});
  EXPECT_TRUE(log.contains("[LOCK] ECR keypad locked"));
  services->keypad.keeperPass();
  // The mark is still the one taken before the route call, so the list holds the route's block and
  // the pass's repeat of it.
  EXPECT_EQ(keypadCallsSince(mark), (std::vector<std::string>{"block_ecr_keys", "block_ecr_keys"}));
  EXPECT_TRUE(registerKeysBlocked());
}

// The tray calls the routes with a plain GET and no key.
TEST_F(KeypadLockTest, AnyMethodIsServed) {
  pairQuickly();
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(call("/api/lock", method).status, 200);
    EXPECT_EQ(call("/api/unlock", method).status, 200);
  }
}

TEST_F(KeypadLockTest, KeeperLeavesTheKeypadAloneWhileASaleIsOpenOrTheRegisterIsSilent) {
  pairQuickly();
  // Turns the wish to unblocking, which the last step of this test expects. The call reaches the
  // register at once, so the mark is taken after it.
  services->keypad.setLockState(false);

  // A real open sale on the register (ECR state 5).
  ASSERT_EQ(ecr.StartSale(5000), VelmoNoError);
  size_t mark = sim.procs().size();
  services->keypad.keeperPass();
  EXPECT_TRUE(keypadCallsSince(mark).empty());
  // The real sale has to be gone before the scripted cases, so that what holds the keeper back
  // there is the scripted answer alone.
  ASSERT_EQ(ecr.CancelSale(5000), VelmoNoError);

  struct Case {
    const char* name;
    nlohmann::json step;
  };
  // The first two steps make the probe itself fail. In the third the probe succeeds but reports
  // ECR state 5, the same state as a real open sale.
  const Case cases[] = {
      {"state probe fails", {{"result", 2}, {"detail", 512}}},
      {"tsm link down", {{"result", 17}}},
      {"scripted open sale", {{"out", {{"ecr_state", 5}, {"sale_state", 3}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.writeScenario({{"script", {{"ecr_sale_state", {c.step}}}}});
    mark = sim.procs().size();
    services->keypad.keeperPass();
    // The one call is the probe. A pass that gets a bad answer neither asks again nor goes on to
    // the keypad.
    EXPECT_EQ(sim.procs().size() - mark, 1u);
    EXPECT_TRUE(keypadCallsSince(mark).empty());
  }

  // ECR state 2 is not a sale: the wish is applied.
  sim.writeScenario({{"script", {{"ecr_sale_state", {{{"out", {{"ecr_state", 2}, {"sale_state", 0}}}}}}}}});
  mark = sim.procs().size();
  services->keypad.keeperPass();
  EXPECT_EQ(keypadCallsSince(mark), std::vector<std::string>{"unblock_ecr_keys"});
}

// A drained program leaves the register alone: a keeper stopped during its
// pause makes no further call.
TEST_F(KeypadLockTest, AStoppedKeeperCallsTheRegisterNoMore) {
  pairQuickly();
  std::atomic<PeriodicTask*> built{nullptr};
  std::atomic<int> passes{0};
  std::atomic<bool> stopped{false};
  SteppingClock keeperClock([&](Clock::duration slept) {
    // Passes come every five seconds, so the first is made at 5 s and steps up to 6 s are let
    // through. The first step beyond that lies in the pause before the second pass, and there the
    // task is stopped.
    if (slept <= KeypadLock::kKeeperPeriod + seconds(1)) return;
    stopOnceBuilt(built);
    stopped = true;
  });

  size_t mark = sim.procs().size();
  {
    // The clock, the counters and the pointer are declared outside this block and so outlive the
    // task that uses them.
    PeriodicTask keeper(keeperClock, KeypadLock::kKeeperPeriod, [&] {
      services->keypad.keeperPass();
      ++passes;
    });
    // The constructor has already started the thread, so a hook or a pass may come before this
    // store; stopOnceBuilt waits for it.
    built = &keeper;
    while (!stopped) std::this_thread::yield();
  }

  EXPECT_EQ(passes, 1);
  // Less than two periods slept shows that the stop cut the second pause short, instead of taking
  // effect at its end.
  EXPECT_LT(keeperClock.slept(), 2 * KeypadLock::kKeeperPeriod);
  std::vector<std::string> all = sim.procs();
  // One pass is a probe and then a block, because the wish starts out as locked when nobody has
  // set it.
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()),
            (std::vector<std::string>{"ecr_sale_state", "block_ecr_keys"}));
}

TEST_F(KeypadLockTest, KeeperPassesEveryFiveSecondsOfTheClock) {
  pairQuickly();
  std::atomic<PeriodicTask*> built{nullptr};
  std::vector<Clock::duration> passedAt;
  std::atomic<bool> stopped{false};
  SteppingClock keeperClock([](Clock::duration) {});

  size_t mark = sim.procs().size();
  {
    PeriodicTask keeper(keeperClock, KeypadLock::kKeeperPeriod, [&] {
      services->keypad.keeperPass();
      passedAt.push_back(keeperClock.slept());
      // The first two passes return here. The third stops the task from inside and then releases
      // the waiting test thread.
      if (passedAt.size() < 3) return;
      stopOnceBuilt(built);
      stopped = true;
    });
    built = &keeper;
    while (!stopped) std::this_thread::yield();
  }

  // The first pass comes after a whole period and not at the start. The passes add no virtual
  // time, so the marks do not drift.
  EXPECT_EQ(passedAt, (std::vector<Clock::duration>{seconds(5), seconds(10), seconds(15)}));
  std::vector<std::string> expected;
  for (int pass = 0; pass < 3; ++pass) {
    expected.push_back("ecr_sale_state");
    expected.push_back("block_ecr_keys");
  }
  std::vector<std::string> all = sim.procs();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()), expected);
}

TEST_F(KeypadLockTest, UnpairedSidecarAnswersNotPairedAndKeepsItsWish) {
  Reply unlock = call("/api/unlock", "GET");
  EXPECT_EQ(unlock.status, 502);
  EXPECT_EQ(unlock.json["success"], false);
  EXPECT_EQ(unlock.json["code"], "VZ4_NOT_PAIRED");
  EXPECT_EQ(unlock.json["raw"], "not paired");
  // A refused unlock leaves the wish at its starting value, locked.
  EXPECT_TRUE(services->keypad.lockDesired());

  // Goes to the service directly, past the pairing check of the routes. With the wish now at
  // unlocked, the refused lock request below would show if it changed anything.
  services->keypad.setLockState(false);
  EXPECT_EQ(call("/api/lock", "GET").json["code"], "VZ4_NOT_PAIRED");
  EXPECT_FALSE(services->keypad.lockDesired());

  // Only setLockState's own apply reached the register.
  EXPECT_EQ(keypadCallsSince(0), std::vector<std::string>{"unblock_ecr_keys"});
  EXPECT_FALSE(log.contains("ECR keypad"));
}

// A failing block or unblock is logged by name and does not change the reply.
TEST_F(KeypadLockTest, FailingKeypadCallIsLoggedAndTheRouteStillSucceeds) {
  pairQuickly();
  // Each step answers one call. Results 2 and 8 are the codes whose names the log lines below must
  // carry.
  sim.writeScenario({{"script",
                      {{"block_ecr_keys", {{{"result", 2}}}},
                       {"unblock_ecr_keys", {{{"result", 8}}}}}}});

  EXPECT_EQ(call("/api/lock", "GET").status, 200);
  EXPECT_TRUE(log.contains("[LOCK] block_ecr_keys: VelmoConnectionError"));
  EXPECT_EQ(call("/api/unlock", "GET").status, 200);
  EXPECT_TRUE(log.contains("[LOCK] unblock_ecr_keys: VelmoInvalidOperationError"));
  // The wish follows the request even though the register refused it, so a later pass can still
  // carry it out.
  EXPECT_FALSE(services->keypad.lockDesired());

  // Successful calls log nothing of their own.
  size_t lockLines = log.count("[LOCK] ");
  services->keypad.keeperPass();
  EXPECT_EQ(log.count("[LOCK] "), lockLines);
}

}  // namespace
}  // namespace velmo::testing

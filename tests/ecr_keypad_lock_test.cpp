// The keypad lock wish: the routes, the keeper's passes and what the register
// sees of them, through the simulator's journal.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/handler_fixture.h"

namespace velmo::testing {
namespace {

using std::chrono::seconds;

class KeypadLockTest : public HandlerTest {
 protected:
  // The keypad procedures called since `from` journal lines.
  std::vector<std::string> keypadCallsSince(size_t from) const {
    std::vector<std::string> calls;
    std::vector<std::string> all = sim.procs();
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i] == "block_ecr_keys" || all[i] == "unblock_ecr_keys") calls.push_back(all[i]);
    }
    return calls;
  }

  bool registerKeysBlocked() {
    KeyBlockingResult status = ecr.EcrKeyBlockingStatus(2000);
    EXPECT_EQ(status.result, VelmoNoError);
    return status.blocked;
  }
};

// Ends runLockKeeper, which never returns of its own, after a set number of
// waits; each wait is recorded.
class StopAfterClock final : public Clock {
 public:
  struct Stop {};
  explicit StopAfterClock(size_t waits) : waits_(waits) {}
  time_point now() const override { return now_; }
  std::chrono::system_clock::time_point wallNow() const override {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        now_.time_since_epoch()));
  }
  void sleepFor(duration d) override {
    if (sleeps.size() == waits_) throw Stop{};
    sleeps.push_back(d);
    now_ += d;
  }
  std::vector<duration> sleeps;

 private:
  size_t waits_;
  time_point now_{};
};

TEST_F(KeypadLockTest, RoutesApplyTheWishAtOnceAndKeeperPassesRepeatIt) {
  pairQuickly();

  size_t mark = sim.procs().size();
  Reply unlock = call(&Handler::handleUnlock, "POST");
  EXPECT_EQ(unlock.status, 200);
  EXPECT_EQ(unlock.body, "{\"locked\":false,\"success\":true}\n");
  EXPECT_EQ(keypadCallsSince(mark), std::vector<std::string>{"unblock_ecr_keys"});
  EXPECT_FALSE(handler->keypad().lockDesired());
  EXPECT_TRUE(log.contains("[UNLOCK] ECR keypad unlocked"));

  mark = sim.procs().size();
  handler->keypad().keeperPass();
  handler->keypad().keeperPass();
  EXPECT_EQ(sim.procs().size() - mark, 4u);
  EXPECT_EQ(keypadCallsSince(mark), (std::vector<std::string>{"unblock_ecr_keys", "unblock_ecr_keys"}));
  EXPECT_EQ(sim.journalOf("ecr_sale_state").back()["args"]["timeout_ms"], 1000);
  EXPECT_FALSE(registerKeysBlocked());

  mark = sim.procs().size();
  Reply lock = call(&Handler::handleLock, "POST");
  EXPECT_EQ(lock.status, 200);
  EXPECT_EQ(lock.body, "{\"locked\":true,\"success\":true}\n");
  EXPECT_EQ(keypadCallsSince(mark), std::vector<std::string>{"block_ecr_keys"});
  EXPECT_TRUE(log.contains("[LOCK] ECR keypad locked"));
  handler->keypad().keeperPass();
  EXPECT_EQ(keypadCallsSince(mark), (std::vector<std::string>{"block_ecr_keys", "block_ecr_keys"}));
  EXPECT_TRUE(registerKeysBlocked());
}

// The tray calls the routes with a plain GET and no key.
TEST_F(KeypadLockTest, AnyMethodIsServed) {
  pairQuickly();
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(call(&Handler::handleLock, method).status, 200);
    EXPECT_EQ(call(&Handler::handleUnlock, method).status, 200);
  }
}

TEST_F(KeypadLockTest, KeeperLeavesTheKeypadAloneWhileASaleIsOpenOrTheRegisterIsSilent) {
  pairQuickly();
  handler->keypad().setLockState(false);

  // A real open sale on the register (ECR state 5).
  ASSERT_EQ(ecr.StartSale(5000), VelmoNoError);
  size_t mark = sim.procs().size();
  handler->keypad().keeperPass();
  EXPECT_TRUE(keypadCallsSince(mark).empty());
  ASSERT_EQ(ecr.CancelSale(5000), VelmoNoError);

  struct Case {
    const char* name;
    nlohmann::json step;
  };
  const Case cases[] = {
      {"state probe fails", {{"result", 2}, {"detail", 512}}},
      {"tsm link down", {{"result", 17}}},
      {"scripted open sale", {{"out", {{"ecr_state", 5}, {"sale_state", 3}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.writeScenario({{"script", {{"ecr_sale_state", {c.step}}}}});
    mark = sim.procs().size();
    handler->keypad().keeperPass();
    EXPECT_EQ(sim.procs().size() - mark, 1u);
    EXPECT_TRUE(keypadCallsSince(mark).empty());
  }

  // ECR state 2 is not a sale: the wish is applied.
  sim.writeScenario({{"script", {{"ecr_sale_state", {{{"out", {{"ecr_state", 2}, {"sale_state", 0}}}}}}}}});
  mark = sim.procs().size();
  handler->keypad().keeperPass();
  EXPECT_EQ(keypadCallsSince(mark), std::vector<std::string>{"unblock_ecr_keys"});
}

// A drained program leaves the register alone: a keeper stopped during its
// pause makes no further call.
TEST_F(KeypadLockTest, AStoppedKeeperCallsTheRegisterNoMore) {
  pairQuickly();
  struct StoppingClock final : public Clock {
    KeypadLock* keeper = nullptr;
    int sleeps = 0;
    time_point now() const override { return {}; }
    std::chrono::system_clock::time_point wallNow() const override { return {}; }
    void sleepFor(duration) override {
      if (++sleeps == 2) keeper->stopKeeper();
    }
  } stoppingClock;
  KeypadLock keeper(ecr, handler->connection(), stoppingClock);
  stoppingClock.keeper = &keeper;

  size_t mark = sim.procs().size();
  keeper.runKeeper();

  EXPECT_EQ(stoppingClock.sleeps, 2);
  std::vector<std::string> all = sim.procs();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()),
            (std::vector<std::string>{"ecr_sale_state", "block_ecr_keys"}));
}

TEST_F(KeypadLockTest, KeeperPassesEveryFiveSecondsOfTheClock) {
  pairQuickly();
  StopAfterClock keeperClock(3);
  KeypadLock keeper(ecr, handler->connection(), keeperClock);

  size_t mark = sim.procs().size();
  EXPECT_THROW(keeper.runKeeper(), StopAfterClock::Stop);

  EXPECT_EQ(keeperClock.sleeps, std::vector<Clock::duration>(3, seconds(5)));
  std::vector<std::string> expected;
  for (int pass = 0; pass < 3; ++pass) {
    expected.push_back("ecr_sale_state");
    expected.push_back("block_ecr_keys");
  }
  std::vector<std::string> all = sim.procs();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()), expected);
}

TEST_F(KeypadLockTest, UnpairedSidecarAnswersNotPairedAndKeepsItsWish) {
  Reply unlock = call(&Handler::handleUnlock, "GET");
  EXPECT_EQ(unlock.status, 502);
  EXPECT_EQ(unlock.json["success"], false);
  EXPECT_EQ(unlock.json["code"], "VZ4_NOT_PAIRED");
  EXPECT_EQ(unlock.json["raw"], "not paired");
  EXPECT_TRUE(handler->keypad().lockDesired());

  handler->keypad().setLockState(false);
  EXPECT_EQ(call(&Handler::handleLock, "GET").json["code"], "VZ4_NOT_PAIRED");
  EXPECT_FALSE(handler->keypad().lockDesired());

  // Only setLockState's own apply reached the register.
  EXPECT_EQ(keypadCallsSince(0), std::vector<std::string>{"unblock_ecr_keys"});
  EXPECT_FALSE(log.contains("ECR keypad"));
}

// A failing block or unblock is logged by name and does not change the reply.
TEST_F(KeypadLockTest, FailingKeypadCallIsLoggedAndTheRouteStillSucceeds) {
  pairQuickly();
  sim.writeScenario({{"script",
                      {{"block_ecr_keys", {{{"result", 2}}}},
                       {"unblock_ecr_keys", {{{"result", 8}}}}}}});

  EXPECT_EQ(call(&Handler::handleLock, "GET").status, 200);
  EXPECT_TRUE(log.contains("[LOCK] block_ecr_keys: VelmoConnectionError"));
  EXPECT_EQ(call(&Handler::handleUnlock, "GET").status, 200);
  EXPECT_TRUE(log.contains("[LOCK] unblock_ecr_keys: VelmoInvalidOperationError"));
  EXPECT_FALSE(handler->keypad().lockDesired());

  // Successful calls log nothing of their own.
  size_t lockLines = log.count("[LOCK] ");
  handler->keypad().keeperPass();
  EXPECT_EQ(log.count("[LOCK] "), lockLines);
}

}  // namespace
}  // namespace velmo::testing

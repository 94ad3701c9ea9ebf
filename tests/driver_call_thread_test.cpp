// The call thread: every library call of the process on one thread, one at a
// time, each caller released with its own answer, however many callers and
// bindings there are.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/velmo_ext.h"
#include "support/log_capture.h"
#include "support/shared_binding.h"
#include "support/simulator_harness.h"

namespace velmo {
namespace {

// Holds the call thread inside one call until released, so that callers
// pile up in the queue behind it.
class CallThreadBlocker {
 public:
  explicit CallThreadBlocker(VelmoExt& ecr) {
    holder_ = std::thread([this, &ecr] {
      ecr.call([this] {
        std::unique_lock lock(mu_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
      });
    });
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return entered_; });
  }

  void release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    changed_.notify_all();
    if (holder_.joinable()) holder_.join();
  }

  ~CallThreadBlocker() { release(); }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
  std::thread holder_;
};

TEST(DriverCallThread, EveryCallOfEveryBindingRunsOnTheOneCallThread) {
  VelmoExt& shared = testing::sharedBinding();
  VelmoExt partial(VELMO_PARTIAL_DRIVER);
  ASSERT_TRUE(partial.Load().ok());

  std::mutex mu;
  std::set<std::thread::id> threads;
  auto record = [&] {
    std::lock_guard lock(mu);
    threads.insert(std::this_thread::get_id());
  };
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      for (int n = 0; n < 25; ++n) {
        shared.call(record);
        partial.call(record);
      }
    });
  }
  for (auto& caller : callers) caller.join();

  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(DriverCallThread, ConcurrentCallersEachGetTheirOwnAnswerInTheirOwnOrder) {
  velmo::test::SimulatorHarness sim;
  VelmoExt& ecr = testing::sharedBinding();
  VelmoExt echo(VELMO_PARTIAL_DRIVER);  // its login answers with the timeout it was given
  ASSERT_TRUE(echo.Load().ok());

  constexpr int kCallers = 8;
  constexpr int kCalls = 40;
  std::atomic<int> wrongAnswers{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      for (int n = 0; n < kCalls; ++n) {
        std::uint32_t mine = static_cast<std::uint32_t>(t * 1000 + n);
        if (echo.Login(mine) != static_cast<VelmoExtError>(mine)) ++wrongAnswers;
        ecr.Login(mine);
      }
    });
  }
  for (auto& caller : callers) caller.join();

  EXPECT_EQ(wrongAnswers.load(), 0);
  std::vector<std::vector<int>> seen(kCallers);
  for (const auto& line : sim.journalOf("login")) {
    int timeout = line["args"]["timeout_ms"].get<int>();
    seen[static_cast<size_t>(timeout / 1000)].push_back(timeout % 1000);
  }
  for (int t = 0; t < kCallers; ++t) {
    std::vector<int> expected;
    for (int n = 0; n < kCalls; ++n) expected.push_back(n);
    EXPECT_EQ(seen[static_cast<size_t>(t)], expected) << "caller " << t;
  }
}

TEST(DriverCallThread, CallersBeyondTheQueueWaitAndAllComeThrough) {
  // Loaded first: the version read of the process's first load must not
  // land in this test's journal.
  VelmoExt& ecr = testing::sharedBinding();
  velmo::test::SimulatorHarness sim;

  constexpr int kCallers = 100;  // more than the 64 pending calls the queue holds
  std::atomic<int> done{0};
  std::vector<std::thread> callers;
  {
    CallThreadBlocker blocker(ecr);
    for (int t = 0; t < kCallers; ++t) {
      callers.emplace_back([&, t] {
        ecr.CurrentZ(static_cast<std::uint32_t>(10000 + t));
        ++done;
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(done.load(), 0) << "a caller came back while the call thread was busy";
    EXPECT_TRUE(sim.journal().empty());
  }
  for (auto& caller : callers) caller.join();

  EXPECT_EQ(done.load(), kCallers);
  std::set<int> timeouts;
  for (const auto& line : sim.journalOf("current_z")) timeouts.insert(line["args"]["timeout_ms"].get<int>());
  EXPECT_EQ(timeouts.size(), static_cast<size_t>(kCallers));
}

// Many short hand-overs from several callers at once: each caller must be
// woken when its call has run. A completion signal that can be lost between
// the caller's last look and its sleep leaves a caller waiting for ever,
// which only shows as a hang, now and then (the test programs are run with a
// time limit that reports it).
TEST(DriverCallThread, EveryCallerOfManyShortCallsIsReleased) {
  VelmoExt& ecr = testing::sharedBinding();
  constexpr int kCallers = 4;
  constexpr int kCallsEach = 20000;
  std::atomic<int> ran{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < kCallsEach; ++i) ecr.call([&] { ran.fetch_add(1, std::memory_order_relaxed); });
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(ran.load(), kCallers * kCallsEach);
}

TEST(DriverCallThread, AFailingCallReleasesItsCallerAndTheThreadGoesOn) {
  VelmoExt& ecr = testing::sharedBinding();
  testing::LogCapture log;
  bool ranAfter = false;
  ecr.call([] { throw std::runtime_error("boom"); });
  ecr.call([&] { ranAfter = true; });
  EXPECT_TRUE(ranAfter);
  EXPECT_EQ(log.count("[DLL] worker panic recovered: boom"), 1u);
}

}  // namespace
}  // namespace velmo

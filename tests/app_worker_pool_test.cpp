// The front door's worker threads: a connection's work is handed to a thread
// that has finished its last one, and the pool's end waits for every thread
// it started, so nothing outlives the server the threads serve.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "app/http/worker_pool.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

// Work that records its thread and waits until it is let go.
class Gate {
 public:
  std::function<void()> work() {
    return [this] {
      std::unique_lock lock(mu_);
      threads_.insert(std::this_thread::get_id());
      ++started_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
      ++ended_;
      changed_.notify_all();
    };
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  bool awaitStarted(int count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return started_ >= count; });
  }
  bool awaitEnded(int count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return ended_ >= count; });
  }
  size_t threads() {
    std::lock_guard lock(mu_);
    return threads_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::set<std::thread::id> threads_;
  int started_ = 0;
  int ended_ = 0;
  bool open_ = false;
};

TEST(WorkerPoolTest, WorkAfterWorkRunsOnTheThreadThatFinishedIt) {
  WorkerPool pool;
  Gate gate;
  gate.open();
  for (int i = 1; i <= 20; ++i) {
    pool.run(gate.work());
    ASSERT_TRUE(gate.awaitEnded(i));
    // The thread is back waiting a moment after the work returned.
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LE(gate.threads(), 10u) << "work waited for threads to start instead of taking one that waited";
}

TEST(WorkerPoolTest, WorkAtOnceGetsAThreadEachAndThePoolEndsOnlyAfterAllOfThem) {
  constexpr int kAtOnce = WorkerPool::kMaxIdle * 2;
  Gate gate;
  auto pool = std::make_unique<WorkerPool>();
  for (int i = 0; i < kAtOnce; ++i) pool->run(gate.work());
  ASSERT_TRUE(gate.awaitStarted(kAtOnce)) << "work waited for a thread another held";
  EXPECT_EQ(gate.threads(), static_cast<size_t>(kAtOnce));

  std::atomic<bool> ended{false};
  std::thread ending([&] {
    pool.reset();
    ended = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(ended) << "the pool ended while its threads still worked";
  gate.open();
  ending.join();
  EXPECT_TRUE(gate.awaitEnded(kAtOnce));
}

}  // namespace
}  // namespace velmo::testing

/*
 * Runs work on detached threads that take further work from a shared queue. One mutex guards the
 * queue and both counts. The destructor waits on the thread count, since detached threads cannot
 * be joined.
 */
#include "app/http/worker_pool.h"

#include <thread>

namespace velmo {

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mu_);
  ending_ = true;
  handedOver_.notify_all();
  threadEnded_.wait(lock, [&] { return threads_ == 0; });
}

void WorkerPool::run(std::function<void()> work) {
  std::unique_lock lock(mu_);
  if (idle_ > 0) {
    // Claimed here, not by the woken thread, so another run cannot count on the same waiter.
    --idle_;
    handed_.push_back(std::move(work));
    handedOver_.notify_one();
    return;
  }
  ++threads_;
  lock.unlock();
  try {
    std::thread([this, work = std::move(work)]() mutable { serve(std::move(work)); }).detach();
  } catch (...) {
    lock.lock();
    --threads_;
    threadEnded_.notify_all();
    throw;
  }
}

void WorkerPool::serve(std::function<void()> work) {
  for (;;) {
    work();
    // Releases what the work captured before the thread waits.
    work = nullptr;
    std::unique_lock lock(mu_);
    if (ending_ || idle_ >= kMaxIdle) break;
    ++idle_;
    handedOver_.wait(lock, [&] { return !handed_.empty() || ending_; });
    if (handed_.empty()) {
      --idle_;
      break;
    }
    work = std::move(handed_.front());
    handed_.pop_front();
  }
  std::lock_guard lock(mu_);
  --threads_;
  threadEnded_.notify_all();
}

}  // namespace velmo

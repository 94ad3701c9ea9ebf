#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace velmo {

// Threads that serve one connection each and then wait for the next, up to
// kMaxIdle of them waiting; any more end. Starting a thread for every
// connection costs more than the refusal of a peer without the key, and the
// memory of each new thread's stack is only given back to the system later.
class WorkerPool {
 public:
  static constexpr int kMaxIdle = 16;

  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Ends the waiting threads and waits for every thread to end.
  ~WorkerPool();

  // Hands work to a waiting thread, or starts one; throws std::system_error
  // when no thread can be started.
  void run(std::function<void()> work);

 private:
  void serve(std::function<void()> work);

  std::mutex mu_;
  std::condition_variable handedOver_;
  std::condition_variable threadEnded_;
  std::deque<std::function<void()>> handed_;
  int idle_ = 0;     // waiting, with nothing handed to them
  int threads_ = 0;  // started and not yet ended
  bool ending_ = false;
};

}  // namespace velmo

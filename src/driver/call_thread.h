#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace velmo {

// The one thread that makes every driver library call of the process. Calls
// run one at a time in the order they were queued; the queue holds at most
// kQueueCapacity pending calls and queuing blocks while it is full.
//
// The thread is started on first use and never ends. It holds its own share
// of the queue, so it outlives every binding that used it and the library is
// never called from two threads, however many bindings a process creates.
class CallThread {
 public:
  static constexpr std::size_t kQueueCapacity = 64;

  static CallThread& instance();

  // Queues fn and returns when it has run, a caught failure included.
  void run(const std::function<void()>& fn);

  CallThread(const CallThread&) = delete;
  CallThread& operator=(const CallThread&) = delete;

 private:
  CallThread();
  ~CallThread() = default;

  struct Queue;
  std::shared_ptr<Queue> queue_;
};

// Runs fn; an exception it throws is logged as a recovered worker panic and
// goes no further.
void runRecovering(const std::function<void()>& fn);

}  // namespace velmo

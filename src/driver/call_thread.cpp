#include "driver/call_thread.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "logging/logger.h"

namespace velmo {
namespace {

// Waking a sleeping thread costs several microseconds, a hand-over between
// two running threads well under one. Both sides therefore look again a few
// times before they sleep: first busily, then giving the processor away, so
// that on a machine with fewer free cores than busy threads the other side
// gets to run instead of being spun against. Measured with 32 clients asking
// the register's state on two cores: 37k answers a second with the look,
// 22k with both sides sleeping at once. An idle call thread sleeps.
constexpr int kBusyRounds = 200;
constexpr int kYieldRounds = 50;

template <typename Ready>
bool pollBriefly(Ready ready) {
  for (int i = 0; i < kBusyRounds; ++i) {
    if (ready()) return true;
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
  }
  for (int i = 0; i < kYieldRounds; ++i) {
    if (ready()) return true;
    std::this_thread::yield();
  }
  return ready();
}

// A queued call and its one-shot completion signal. Shared between caller
// and call thread, so neither can free it while the other still looks at it.
//
// The caller sleeps on a condition variable whose flag is set under its
// mutex, never on std::atomic::wait: where the C++ library has no futex (the
// MinGW builds, so the shipped program), its atomic wait checks the value and
// then sleeps without holding the lock that the notifier takes, and a
// completion falling between the two is lost. The caller then waits for ever
// with the call long finished.
class PendingCall {
 public:
  explicit PendingCall(const std::function<void()>& fn) : fn_(fn) {}

  void execute() {
    runRecovering(fn_);
    {
      std::lock_guard lock(mu_);
      done_.store(true, std::memory_order_release);
    }
    finished_.notify_one();
  }

  void wait() {
    if (pollBriefly([this] { return done_.load(std::memory_order_acquire); })) return;
    std::unique_lock lock(mu_);
    finished_.wait(lock, [this] { return done_.load(std::memory_order_acquire); });
  }

 private:
  const std::function<void()>& fn_;
  std::mutex mu_;
  std::condition_variable finished_;
  std::atomic<bool> done_{false};
};

}  // namespace

struct CallThread::Queue {
  std::mutex mu;
  std::condition_variable notEmpty;
  std::condition_variable notFull;
  std::array<std::shared_ptr<PendingCall>, kQueueCapacity> ring{};
  std::size_t head = 0;
  std::atomic<std::size_t> count{0};

  void put(std::shared_ptr<PendingCall> call) {
    {
      std::unique_lock lock(mu);
      notFull.wait(lock, [this] { return count.load() < ring.size(); });
      ring[(head + count.load()) % ring.size()] = std::move(call);
      count.fetch_add(1);
    }
    notEmpty.notify_one();
  }

  std::shared_ptr<PendingCall> take() {
    pollBriefly([this] { return count.load(std::memory_order_relaxed) != 0; });
    std::shared_ptr<PendingCall> call;
    {
      std::unique_lock lock(mu);
      notEmpty.wait(lock, [this] { return count.load() > 0; });
      call = std::move(ring[head]);
      head = (head + 1) % ring.size();
      count.fetch_sub(1);
    }
    notFull.notify_one();
    return call;
  }
};

void runRecovering(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    logf("[DLL] worker panic recovered: %s", e.what());
  } catch (...) {
    logf("[DLL] worker panic recovered: %s", "unknown failure");
  }
}

CallThread::CallThread() : queue_(std::make_shared<Queue>()) {
  std::thread([queue = queue_] {
    for (;;) queue->take()->execute();
  }).detach();
}

CallThread& CallThread::instance() {
  // Never destroyed: the thread is still waiting on the queue when static
  // objects are torn down at exit.
  static CallThread* thread = new CallThread();
  return *thread;
}

void CallThread::run(const std::function<void()>& fn) {
  auto call = std::make_shared<PendingCall>(fn);
  queue_->put(call);
  call->wait();
}

}  // namespace velmo

/*
 * Gives each accepted connection a detached thread of its own, up to a cap, and answers its
 * requests there one after another. The library passes an accepted socket to the queue made in the
 * constructor, and the worker ends up in process_and_close_socket, which waits for a request, has
 * the library answer it and repeats. While that loop runs, a thread-local pointer lets code on the
 * same thread find its connection. Closing the door stops the listener and waits until the workers
 * are done.
 */
#include "app/front_door.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/throttled_note.h"
#include "logging/logger.h"
#include "platform/connection_socket.h"

namespace velmo {
namespace {

// Per thread, because one worker serves one connection from its first request to its close; null
// on a thread that serves none.
thread_local ConnectionStream* servedConnection = nullptr;

std::uintptr_t handle(socket_t socket) { return static_cast<std::uintptr_t>(socket); }

void logEscaped(const char* where, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    logf("[ERROR] %s: %s", where, e.what());
  } catch (...) {
    logf("[ERROR] %s: unknown failure", where);
  }
}

// A worker thread per connection, up to the cap; one more is refused (the
// library closes it at once).
class ConnectionWorkers final : public httplib::TaskQueue {
 public:
  ConnectionWorkers(const FrontDoor& door, Clock& clock)
      : door_(door),
        refused_(clock) {}

  bool enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mu_);
    if (active_ >= door_.limits().maxConnections) {
      lock.unlock();
      if (auto refused = refused_.count()) {
        logf("[HTTP] connection limit reached: %d open, refused %ld since the last note", door_.limits().maxConnections,
             *refused);
      }
      return false;
    }
    // Counted before the thread starts, under the lock serve needs to count down, so shutdown
    // cannot find zero while a worker is starting. A failed start takes the count back.
    ++active_;
    try {
      std::thread([this, fn = std::move(fn)] { serve(fn); }).detach();
    } catch (const std::system_error& e) {
      --active_;
      lock.unlock();
      logf("[ERROR] connection refused: no worker thread: %s", e.what());
      return false;
    }
    return true;
  }

  void shutdown() override {
    // Waits for the detached workers only once close has set closing_; otherwise they are left
    // running.
    if (!door_.closing()) return;
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return active_ == 0; });
  }

 private:
  void serve(const std::function<void()>& fn) {
    try {
      fn();
    } catch (...) {
      logEscaped("connection worker", std::current_exception());
    }
    // Notified with the lock held, so shutdown cannot return, and the queue go away, before
    // notify_all is done.
    std::lock_guard lock(mu_);
    if (--active_ == 0) idle_.notify_all();
  }

  const FrontDoor& door_;
  ThrottledNote refused_;
  std::mutex mu_;
  std::condition_variable idle_;
  int active_ = 0;
};

// Makes the connection known to the request checks for as long as it is served.
struct ServedConnection {
  explicit ServedConnection(ConnectionStream& stream) { servedConnection = &stream; }
  ~ServedConnection() { servedConnection = nullptr; }
};

}  // namespace

FrontDoor::FrontDoor(const FrontDoorLimits& limits, Clock& clock) : limits_(limits), clock_(clock), silent_(clock) {
  // The library takes ownership of the queue and deletes it.
  new_task_queue = [this] { return new ConnectionWorkers(*this, clock_); };
  set_payload_max_length(limits_.maxBodyBytes);
  // The accepted sockets' own send limit: one send never blocks longer.
  set_write_timeout(limits_.writeTimeout);
}

void FrontDoor::close() {
  // Set before stop: the listener's end leads to the queue's shutdown, which would skip its wait
  // if it still read false.
  closing_ = true;
  stop();
}

void FrontDoor::noteSilentConnection() {
  if (auto silent = silent_.count()) {
    logf("[HTTP] closed connections that sent no request within %lld s: %ld since the last note",
         static_cast<long long>(limits_.readTimeout.count()), *silent);
  }
}

ConnectionStream* FrontDoor::currentConnection() { return servedConnection; }

bool FrontDoor::process_and_close_socket(socket_t sock) {
  platform::enableKeepAlive(handle(sock), limits_.keepAliveIdle, limits_.keepAliveInterval, limits_.keepAliveProbes);
  platform::SocketEndpoint peer = platform::peerEndpoint(handle(sock));
  platform::SocketEndpoint local = platform::localEndpoint(handle(sock));
  ConnectionStream stream(sock, limits_, clock_);
  // Declared after stream, so the pointer is cleared before the stream it points to is destroyed.
  ServedConnection served(stream);
  auto stopping = [this] { return svr_sock_ == INVALID_SOCKET; };

  bool servedAny = false;
  for (;;) {
    // The first request has readTimeout to begin, each later one idleTimeout; only a connection
    // that never had a request answered is noted as silent.
    if (!stream.awaitRequest(servedAny ? limits_.idleTimeout : limits_.readTimeout, stopping)) {
      if (stream.timedOut() && !servedAny) noteSilentConnection();
      break;
    }
    bool connectionClosed = false;
    bool answered = process_request(stream, peer.ip, peer.port, local.ip, local.port, false, connectionClosed, nullptr);
    if (!answered || connectionClosed || stream.closingAfterAnswer() || stream.timedOut()) break;
    servedAny = true;
  }
  platform::closeConnection(handle(sock));
  return true;
}

}  // namespace velmo

#include "app/http/front_door.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/http/throttled_note.h"
#include "logging/failure_log.h"
#include "logging/logger.h"
#include "platform/connection_socket.h"

namespace velmo {
namespace {

std::uintptr_t handle(socket_t socket) { return static_cast<std::uintptr_t>(socket); }

// A worker thread of the door's pool per connection, up to the cap; at the
// cap a keyless connection may give way (ConnectionRegistry), else the new
// one is refused (the library closes it at once). The door counts the
// workers, not this queue: the library drops its queue when listening ends,
// while they may still be serving.
class ConnectionWorkers final : public httplib::TaskQueue {
 public:
  ConnectionWorkers(FrontDoor& door, Clock& clock) : door_(door), refused_(clock), gaveWay_(clock) {}

  bool enqueue(std::function<void()> fn) override {
    const ConnectionRegistry::Place place = door_.connections().reserve();
    if (place == ConnectionRegistry::Place::None) {
      ++door_.tally().refusedAtCap;
      if (auto refused = refused_.count()) {
        logf("[HTTP] connection limit reached: %d open, refused %ld since the last note", door_.limits().maxConnections,
             *refused);
      }
      return false;
    }
    if (place == ConnectionRegistry::Place::GivenUp) {
      ++door_.tally().closedForRoom;
      if (auto closed = gaveWay_.count()) {
        logf(
            "[HTTP] connection limit reached: %d open; closed %ld connections without the key to make room since the "
            "last note",
            door_.limits().maxConnections, *closed);
      }
    }
    door_.workerStarted();
    try {
      door_.workers().run([&door = door_, fn = std::move(fn)] { serve(door, fn); });
    } catch (const std::system_error& e) {
      door_.workerEnded();
      door_.connections().release();
      ++door_.tally().refusedNoWorker;
      logf("[ERROR] connection refused: no worker thread: %s", e.what());
      return false;
    }
    return true;
  }

  void shutdown() override {
    if (door_.closing()) door_.awaitIdle();
  }

 private:
  static void serve(FrontDoor& door, const std::function<void()>& fn) {
    try {
      fn();
    } catch (...) {
      logCaughtException("connection worker");
    }
    door.workerEnded();
  }

  FrontDoor& door_;
  ThrottledNote refused_;
  ThrottledNote gaveWay_;
};

}  // namespace

FrontDoor::FrontDoor(const FrontDoorLimits& limits, Clock& clock, std::shared_ptr<ConnectionTally> tally)
    : limits_(limits),
      clock_(clock),
      silent_(clock),
      connections_(limits.maxConnections),
      tally_(std::move(tally)),
      refusalLog_(clock),
      pipeline_(*this, refusalLog_) {
  new_task_queue = [this] { return new ConnectionWorkers(*this, clock_); };
  set_payload_max_length(limits_.maxBodyBytes);
  // The accepted sockets' own send limit: one send never blocks longer.
  set_write_timeout(limits_.writeTimeout);
  // What each answer's Keep-Alive header announces. A kept-alive POS may
  // sell all day on one connection; the count only keeps it finite.
  set_keep_alive_timeout(limits_.idleTimeout.count());
  set_keep_alive_max_count(10000);
  // The library's hooks: each hands the request over to its pipeline, at the
  // phase the request has reached.
  set_expect_100_continue_handler([this](const httplib::Request& request, httplib::Response& answer) {
    return pipeline_.continueOrRefuse(*pipeline_.exchangeOf(request), answer);
  });
  set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& answer) {
    return pipeline_.beforeRouting(*pipeline_.exchangeOf(request), answer);
  });
  set_error_handler([this](const httplib::Request& request, httplib::Response& answer) {
    return pipeline_.completeError(pipeline_.exchangeOf(request), request, answer);
  });
  set_post_routing_handler([this](const httplib::Request& request, httplib::Response& answer) {
    pipeline_.answerReady(pipeline_.exchangeOf(request), request, answer);
  });
  set_logger([this](const httplib::Request& request, const httplib::Response& answer) {
    pipeline_.answerWritten(pipeline_.exchangeOf(request), request, answer);
  });
}

void FrontDoor::workerStarted() {
  std::lock_guard lock(workersMu_);
  ++activeWorkers_;
}

void FrontDoor::workerEnded() {
  std::lock_guard lock(workersMu_);
  if (--activeWorkers_ == 0) workersIdle_.notify_all();
}

bool FrontDoor::idle() {
  std::lock_guard lock(workersMu_);
  return activeWorkers_ == 0;
}

void FrontDoor::awaitIdle() {
  std::unique_lock lock(workersMu_);
  workersIdle_.wait(lock, [&] { return activeWorkers_ == 0; });
}

void FrontDoor::close() {
  closing_ = true;
  stop();
}

void FrontDoor::noteSilentConnection() {
  if (auto silent = silent_.count()) {
    logf("[HTTP] closed connections that sent no request within %lld s: %ld since the last note",
         static_cast<long long>(limits_.readTimeout.count()), *silent);
  }
}

bool FrontDoor::process_and_close_socket(socket_t sock) {
  platform::enableKeepAlive(handle(sock), limits_.keepAliveIdle, limits_.keepAliveInterval, limits_.keepAliveProbes);
  ConnectionStream stream(sock, limits_, clock_);
  OpenConnection open(stream);
  connections_.enter(open);
  ++tally_->open;
  auto stopping = [this] { return svr_sock_ == INVALID_SOCKET; };

  std::string localIp;
  int localPort = 0;
  stream.get_local_ip_and_port(localIp, localPort);
  for (size_t served = 0; served < keep_alive_max_count_; ++served) {
    open.betweenRequests();
    if (!stream.awaitRequest(served > 0 ? limits_.idleTimeout : limits_.readTimeout, stopping)) {
      if (stream.timedOut() && served == 0) noteSilentConnection();
      break;
    }
    // The last request the connection may carry is answered with a close, as
    // the Keep-Alive header announced.
    const bool last = served + 1 == keep_alive_max_count_;
    bool connectionClosed = false;
    Exchange exchange(open);
    // Called once the library has taken the head apart, before any check.
    auto headTaken = [this, &exchange](httplib::Request& request) { pipeline_.head(exchange, request); };
    bool answered = false;
    try {
      answered = process_request(stream, stream.peerIp(), stream.peerPort(), localIp, localPort, last,
                                 connectionClosed, headTaken);
    } catch (const RefusedHead& refused) {
      pipeline_.headRefused(exchange, refused);
    }
    pipeline_.ended(exchange);
    stream.answerEnded();
    if (!answered || connectionClosed || exchange.lastAnswer || stream.timedOut() || stream.gaveWay()) break;
  }
  connections_.leave(open);
  --tally_->open;
  platform::closeConnection(handle(sock));
  return true;
}

}  // namespace velmo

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

thread_local ConnectionStream* servedConnection = nullptr;

std::uintptr_t handle(socket_t socket) { return static_cast<std::uintptr_t>(socket); }

// A worker thread per connection, up to the cap; at the cap a keyless
// connection may give way (ConnectionRegistry), else the new one is refused
// (the library closes it at once).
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
    std::unique_lock lock(mu_);
    ++active_;
    try {
      std::thread([this, fn = std::move(fn)] { serve(fn); }).detach();
    } catch (const std::system_error& e) {
      --active_;
      lock.unlock();
      door_.connections().release();
      ++door_.tally().refusedNoWorker;
      logf("[ERROR] connection refused: no worker thread: %s", e.what());
      return false;
    }
    return true;
  }

  void shutdown() override {
    if (!door_.closing()) return;
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return active_ == 0; });
  }

 private:
  void serve(const std::function<void()>& fn) {
    try {
      fn();
    } catch (...) {
      logCaughtException("connection worker");
    }
    std::lock_guard lock(mu_);
    if (--active_ == 0) idle_.notify_all();
  }

  FrontDoor& door_;
  ThrottledNote refused_;
  ThrottledNote gaveWay_;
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

FrontDoor::FrontDoor(const FrontDoorLimits& limits, Clock& clock, std::shared_ptr<ConnectionTally> tally)
    : limits_(limits),
      clock_(clock),
      silent_(clock),
      connections_(limits.maxConnections),
      tally_(std::move(tally)),
      refusalLog_(clock) {
  new_task_queue = [this] { return new ConnectionWorkers(*this, clock_); };
  set_payload_max_length(limits_.maxBodyBytes);
  // The accepted sockets' own send limit: one send never blocks longer.
  set_write_timeout(limits_.writeTimeout);
  // What each answer's Keep-Alive header announces. A kept-alive POS may
  // sell all day on one connection; the count only keeps it finite.
  set_keep_alive_timeout(limits_.idleTimeout.count());
  set_keep_alive_max_count(10000);
  set_post_routing_handler([this](const httplib::Request& request, httplib::Response& answer) {
    if (servedConnection != nullptr && request.method != "HEAD" && !answer.body.empty())
      servedConnection->bodyFollowsHead();
    if (answerReady_) answerReady_(request, answer);
  });
}

void FrontDoor::onAnswerReady(httplib::Server::Handler handler) { answerReady_ = std::move(handler); }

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

ConnectionStream* FrontDoor::currentConnection() { return servedConnection; }

// The library chooses between "Connection: close" and a Keep-Alive header by
// the request's own Connection field as it writes the answer, after every
// hook of ours has run: the request is made to ask for the close. The
// library's request is its own non-const object, handed to the hooks as const.
void FrontDoor::lastAnswer(const httplib::Request& request) {
  auto& asked = const_cast<httplib::Request&>(request);
  asked.headers.erase("Connection");
  asked.headers.emplace("Connection", "close");
  if (servedConnection != nullptr) servedConnection->closeAfterAnswer();
}

bool FrontDoor::process_and_close_socket(socket_t sock) {
  platform::enableKeepAlive(handle(sock), limits_.keepAliveIdle, limits_.keepAliveInterval, limits_.keepAliveProbes);
  ConnectionStream stream(sock, limits_, clock_);
  ServedConnection current(stream);
  connections_.enter(stream);
  ++tally_->open;
  auto stopping = [this] { return svr_sock_ == INVALID_SOCKET; };

  std::string localIp;
  int localPort = 0;
  stream.get_local_ip_and_port(localIp, localPort);
  for (size_t served = 0; served < keep_alive_max_count_; ++served) {
    if (!stream.awaitRequest(served > 0 ? limits_.idleTimeout : limits_.readTimeout, stopping)) {
      if (stream.timedOut() && served == 0) noteSilentConnection();
      break;
    }
    // The last request the connection may carry is answered with a close, as
    // the Keep-Alive header announced.
    const bool last = served + 1 == keep_alive_max_count_;
    bool connectionClosed = false;
    // Called once the library has taken the head apart, before any check.
    auto headTaken = [&stream](httplib::Request&) { stream.headAccepted(); };
    bool answered = process_request(stream, stream.peerIp(), stream.peerPort(), localIp, localPort, last,
                                    connectionClosed, headTaken);
    stream.answerEnded();
    if (!answered || connectionClosed || stream.closingAfterAnswer() || stream.timedOut() || stream.gaveWay()) break;
  }
  connections_.leave(stream);
  --tally_->open;
  platform::closeConnection(handle(sock));
  return true;
}

}  // namespace velmo

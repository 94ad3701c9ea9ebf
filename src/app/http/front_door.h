#pragma once

#include <atomic>
#include <memory>

#include <httplib.h>

#include "app/http/connection_registry.h"
#include "app/http/connection_tally.h"
#include "app/http/connection_stream.h"
#include "config/front_door_limits.h"
#include "app/http/refusal_log_budget.h"
#include "app/http/throttled_note.h"
#include "platform/clock.h"

namespace velmo {

// The sidecar's HTTP server: the library's request handling over connections
// that live under the front door's limits. Each connection has a worker thread
// of its own, up to the connection cap.
class FrontDoor final : public httplib::Server {
 public:
  // tally is counted into and outlives the server; by default one of its own.
  FrontDoor(const FrontDoorLimits& limits, Clock& clock,
            std::shared_ptr<ConnectionTally> tally = std::make_shared<ConnectionTally>());

  // Stops on purpose: open connections end before listen returns. Any other
  // end of listening returns at once, without waiting for them.
  void close();
  bool closing() const { return closing_; }

  const FrontDoorLimits& limits() const { return limits_; }
  Clock& clock() const { return clock_; }
  ConnectionRegistry& connections() { return connections_; }
  ConnectionTally& tally() { return *tally_; }
  RefusalLogBudget& refusalLog() { return refusalLog_; }

  // Runs when an answer is complete and about to be written.
  void onAnswerReady(httplib::Server::Handler handler);

  // The connection whose request this worker thread is serving, for the
  // request checks that must act on it before its body is read.
  static ConnectionStream* currentConnection();

  // The answer to this request is the connection's last: it says so (with
  // "Connection: close" and no Keep-Alive), and the connection closes after it.
  static void lastAnswer(const httplib::Request& request);

 private:
  bool process_and_close_socket(socket_t sock) override;
  void noteSilentConnection();

  FrontDoorLimits limits_;
  Clock& clock_;
  ThrottledNote silent_;
  ConnectionRegistry connections_;
  std::shared_ptr<ConnectionTally> tally_;
  RefusalLogBudget refusalLog_;
  httplib::Server::Handler answerReady_;
  std::atomic<bool> closing_{false};
};

}  // namespace velmo

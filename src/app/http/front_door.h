#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <httplib.h>

#include "app/http/connection_registry.h"
#include "app/http/connection_tally.h"
#include "app/http/connection_stream.h"
#include "config/front_door_limits.h"
#include "app/http/pipeline.h"
#include "app/http/refusal_log_budget.h"
#include "app/http/throttled_note.h"
#include "app/http/worker_pool.h"
#include "platform/clock.h"

namespace velmo {

// The sidecar's HTTP server: the library's request handling over connections
// that live under the front door's limits, each request passed through the
// phases of its pipeline. Each connection has a worker thread of its own, up
// to the connection cap.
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

  RequestPipeline& pipeline() { return pipeline_; }
  WorkerPool& workers() { return workers_; }

  // A worker thread begins or ends serving a connection.
  void workerStarted();
  void workerEnded();
  // No worker thread serves a connection of this server.
  bool idle();
  // Waits until idle.
  void awaitIdle();

 private:
  bool process_and_close_socket(socket_t sock) override;
  void noteSilentConnection();

  FrontDoorLimits limits_;
  Clock& clock_;
  ThrottledNote silent_;
  ConnectionRegistry connections_;
  std::shared_ptr<ConnectionTally> tally_;
  RefusalLogBudget refusalLog_;
  RequestPipeline pipeline_;
  std::atomic<bool> closing_{false};
  std::mutex workersMu_;
  std::condition_variable workersIdle_;
  int activeWorkers_ = 0;
  // Last, so its threads have ended before anything they use goes.
  WorkerPool workers_;
};

}  // namespace velmo

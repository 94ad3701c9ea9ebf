/*
 * Runs the program as a Windows service. runAsService hands a handler to the dispatcher; its
 * Execute starts serving on a detached worker and then answers control requests until one asks it
 * to end. stopAfterDrain then drains and closes the store on a second worker, while the handler's
 * own thread keeps reporting progress. A shared flag tells that thread when the second worker is
 * done.
 */
#include "winsvc/service_host.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "version.h"
#include "logging/failure_log.h"
#include "logging/logger.h"
#include "platform/event_log.h"
#include "winsvc/service_commands.h"
#include "winsvc/service_waits.h"

namespace velmo {
namespace {

using platform::ServiceRequest;
using platform::ServiceRunState;
using platform::ServiceStatusReport;

// The service control manager waits while the checkpoint rises; each report
// promises the next within the hint.
constexpr auto kStopWaitHint = std::chrono::milliseconds(5000);
// Ten checks fit into one wait hint of 5 s, so a late wake-up still keeps the promise made with
// the last checkpoint.
constexpr auto kDrainCheck = std::chrono::milliseconds(500);

const ServiceStatusReport kRunning{.state = ServiceRunState::kRunning, .acceptsStop = true};

}  // namespace

dozarAdi4SidecarService::dozarAdi4SidecarService(std::function<void()> run, std::function<void()> drain, Clock& clock,
                                                 std::function<void()> closeStore)
    : run_(std::move(run)), drain_(std::move(drain)), clock_(clock), closeStore_(std::move(closeStore)) {}

void dozarAdi4SidecarService::Execute(const std::vector<std::string>&, platform::ServiceRequests& requests,
                                      platform::ServiceStatusReports& status) {
  status.report(kRunning);
  platform::reportEvent(platform::EventKind::kInformation,
                        std::string("Velmo ZEL4 Sidecar v") + kVersion + ": the service started");
  // The worker is detached and nothing joins it, so it gets its own copy of run_ and does not
  // reach into the handler.
  std::thread([run = run_] { run(); }).detach();
  for (;;) {
    switch (requests.next()) {
      case ServiceRequest::kInterrogate:
        status.report(kRunning);
        break;
      case ServiceRequest::kStop:
      case ServiceRequest::kShutdown:
      case ServiceRequest::kPreshutdown:
        stopAfterDrain(status);
        return;
      case ServiceRequest::kOther:
        break;
    }
  }
}

// A sale under way ends first: its receipt is printing and its client waits
// for the answer. The checkpoint keeps rising meanwhile, so the service
// control manager waits as long as the register's own deadlines allow.
void dozarAdi4SidecarService::stopAfterDrain(platform::ServiceStatusReports& status) {
  // Both threads own the flag: the worker may still be inside its write to it when the loop below
  // has seen the value and this method returns.
  auto drained = std::make_shared<std::atomic<bool>>(false);
  std::uint32_t checkpoint = 0;
  status.report({.state = ServiceRunState::kStopPending, .checkpoint = ++checkpoint, .waitHint = kStopWaitHint});
  // The flag is set last, so the stopped report cannot overtake the closing of the store.
  std::thread([drain = drain_, closeStore = closeStore_, drained] {
    drain();
    if (closeStore) closeStore();
    *drained = true;
  }).detach();
  const auto asked = clock_.now();
  bool overdueTold = false;
  while (!*drained) {
    clock_.sleepFor(kDrainCheck);
    // Looked at again after the sleep, so a finished drain gets no further pending report: one of
    // 1.2 s gives checkpoints 1, 2 and 3 at 0, 0.5 and 1 s, and stopped at 1.5 s.
    if (!*drained) {
      status.report({.state = ServiceRunState::kStopPending, .checkpoint = ++checkpoint, .waitHint = kStopWaitHint});
    }
    // Passing the limit is told once and ends nothing; the loop goes on until the drain returns.
    if (!*drained && !overdueTold && clock_.now() - asked >= kLongestDrain) {
      const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(kLongestDrain).count();
      platform::reportEvent(platform::EventKind::kError,
                            "The service has been stopping for " + std::to_string(minutes) +
                                " minutes: the register operation under way has not ended; it goes on waiting for it "
                                "(see velmo-zel4-sidecar.log)");
      overdueTold = true;
    }
  }
  // Written before the stopped report, after which the process may be ended.
  platform::reportEvent(platform::EventKind::kInformation, "The service stopped");
  status.report({.state = ServiceRunState::kStopped});
}

void reportFatalLinesToEventLog() {
  processLogger().setFatalObserver([](std::string_view message) {
    platform::reportEvent(platform::EventKind::kError,
                          "The service ended: " + std::string(message) + " (see velmo-zel4-sidecar.log)");
  });
}

void runAsService(const std::function<void()>& serve, const std::function<void()>& drain,
                  const std::function<void()>& closeStore) {
  dozarAdi4SidecarService service(serve, drain, systemClock(), closeStore);
  if (Status ran = platform::runServiceDispatcher(kServiceName, service); !ran.ok()) {
    fatalf("Service failed: %s", ran.message().c_str());
  }
}

}  // namespace velmo

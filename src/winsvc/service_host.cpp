#include "winsvc/service_host.h"

#include <atomic>
#include <memory>
#include <thread>

#include "logging/failure_log.h"
#include "logging/logger.h"
#include "winsvc/service_commands.h"

namespace velmo {
namespace {

using platform::ServiceRequest;
using platform::ServiceRunState;
using platform::ServiceStatusReport;

// The service control manager waits while the checkpoint rises; each report
// promises the next within the hint.
constexpr auto kStopWaitHint = std::chrono::milliseconds(5000);
constexpr auto kDrainCheck = std::chrono::milliseconds(500);

const ServiceStatusReport kRunning{.state = ServiceRunState::kRunning, .acceptsStop = true};

}  // namespace

dozarAdi4SidecarService::dozarAdi4SidecarService(std::function<void()> run, std::function<void()> drain, Clock& clock)
    : run_(std::move(run)), drain_(std::move(drain)), clock_(clock) {}

void dozarAdi4SidecarService::Execute(const std::vector<std::string>&, platform::ServiceRequests& requests,
                                      platform::ServiceStatusReports& status) {
  status.report(kRunning);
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
  auto drained = std::make_shared<std::atomic<bool>>(false);
  std::uint32_t checkpoint = 0;
  status.report({.state = ServiceRunState::kStopPending, .checkpoint = ++checkpoint, .waitHint = kStopWaitHint});
  std::thread([drain = drain_, drained] {
    drain();
    *drained = true;
  }).detach();
  while (!*drained) {
    clock_.sleepFor(kDrainCheck);
    if (!*drained) {
      status.report({.state = ServiceRunState::kStopPending, .checkpoint = ++checkpoint, .waitHint = kStopWaitHint});
    }
  }
  status.report({.state = ServiceRunState::kStopped});
}

void runAsService(const std::function<void()>& serve, const std::function<void()>& drain) {
  dozarAdi4SidecarService service(serve, drain, systemClock());
  if (Status ran = platform::runServiceDispatcher(kServiceName, service); !ran.ok()) {
    fatalf("Service failed: %s", ran.message().c_str());
  }
}

}  // namespace velmo

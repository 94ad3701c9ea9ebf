#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/service_manager.h"
#include "status.h"

namespace velmo::platform {

enum class ServiceRequest { kStop, kShutdown, kPreshutdown, kInterrogate, kOther };

struct ServiceStatusReport {
  ServiceRunState state = ServiceRunState::kStopped;
  bool acceptsStop = false;  // stop, shutdown and the computer's pre-shutdown
  std::uint32_t checkpoint = 0;
  std::chrono::milliseconds waitHint{0};
  std::uint32_t exitCode = 0;
};

// The service control manager's requests, one at a time.
class ServiceRequests {
 public:
  virtual ~ServiceRequests() = default;
  virtual ServiceRequest next() = 0;
};

class ServiceStatusReports {
 public:
  virtual ~ServiceStatusReports() = default;
  virtual void report(const ServiceStatusReport& status) = 0;
};

// What runs as the service: it reports its status, takes requests until it
// reports stopped, then returns.
class ServiceHandler {
 public:
  virtual ~ServiceHandler() = default;
  virtual void Execute(const std::vector<std::string>& args, ServiceRequests& requests,
                       ServiceStatusReports& status) = 0;
};

// Connects this process to the service control manager as the named service
// and runs the handler; returns once it has reported stopped. Fails at once
// when the process was not started by the service control manager.
Status runServiceDispatcher(const std::string& name, ServiceHandler& handler);

}  // namespace velmo::platform

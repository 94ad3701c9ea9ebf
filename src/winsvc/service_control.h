#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/service_manager.h"
#include "platform/service_query.h"
#include "status.h"

namespace velmo {

// What a tray icon asks of the installed service.
class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  // (installed, running); an installed service this user may not query
  // counts as installed and not running.
  virtual platform::ServiceState serviceStatus() = 0;
  // A start returns once the service runs, or after about five seconds
  // anyway; a service still stopping is waited for first. A stop returns
  // once the service has stopped, or after as long as its drain may take
  // anyway. Only a refusal to start, stop or elevate fails.
  virtual Status startServiceFromTray() = 0;
  virtual Status stopServiceFromTray() = 0;
};

// The operating system as the tray's service operations see it.
struct ServiceSeams {
  platform::ServiceSystem& services;
  // Whether the service's key is in the registry (an installed service this
  // user may not open).
  std::function<bool()> registryHasService;
  // Runs this program elevated with one command word; not waited for.
  std::function<Status(const std::string& word)> runElevatedServiceCmd;
  Clock& clock;
};

// Drives the service through the service control manager; when this user may
// not, runs this program elevated with "start" or "stop" instead.
class TrayServiceControl final : public ServiceControl {
 public:
  explicit TrayServiceControl(ServiceSeams seams) : seams_(std::move(seams)) {}

  platform::ServiceState serviceStatus() override;
  Status startServiceFromTray() override;
  Status stopServiceFromTray() override;

 private:
  // Connects with connect access only and opens the service with rights.
  Result<std::unique_ptr<platform::Service>> openWithConnectAccess(unsigned rights);
  bool waitUntil(std::chrono::steady_clock::duration limit, const std::function<bool()>& reached);
  void waitForStop(platform::Service& service);

  ServiceSeams seams_;
};

// Runs this program elevated ("runas") with the command word as its only
// argument, in a hidden window; does not wait for it. The shell's refusal
// (the user declined) is the failure.
Status runElevatedServiceCmd(const std::string& word);

// The installed service of this machine, with the real clock.
std::unique_ptr<ServiceControl> localServiceControl();

}  // namespace velmo

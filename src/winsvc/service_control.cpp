#include "winsvc/service_control.h"

#include <chrono>

#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/registry.h"
#include "winsvc/service_commands.h"
#include "winsvc/service_waits.h"

namespace velmo {
namespace {

using platform::ServiceRunState;

// A start is looked at for about five seconds: 25 looks, 200 ms apart. A
// stop is waited for as long as the service's drain may take.
constexpr auto kStartWait = std::chrono::milliseconds(4800);
constexpr auto kStateCheckPause = std::chrono::milliseconds(200);

}  // namespace

bool TrayServiceControl::waitUntil(std::chrono::steady_clock::duration limit, const std::function<bool()>& reached) {
  return velmo::waitUntil(seams_.clock, limit, kStateCheckPause, reached);
}

void TrayServiceControl::waitForStop(platform::Service& service) {
  waitUntil(kLongestDrain, [&] { return hasState(service, ServiceRunState::kStopped); });
}

Result<std::unique_ptr<platform::Service>> TrayServiceControl::openWithConnectAccess(unsigned rights) {
  Result<std::unique_ptr<platform::ServiceManager>> manager = seams_.services.connect(platform::ManagerAccess::kConnect);
  if (!manager.ok()) return manager.status();
  return (*manager)->open(kServiceName, rights);
}

platform::ServiceState TrayServiceControl::serviceStatus() {
  Result<std::unique_ptr<platform::Service>> service = openWithConnectAccess(platform::kQueryStatus);
  if (!service.ok()) return {seams_.registryHasService(), false};
  Result<ServiceRunState> state = (*service)->queryState();
  return {true, state.ok() && *state == ServiceRunState::kRunning};
}

// A service still stopping (a stop, or the restart's stop, waits for a sale)
// is started once it has stopped: a start sent earlier would be refused as
// "already running" and leave it stopped.
Status TrayServiceControl::startServiceFromTray() {
  Result<std::unique_ptr<platform::Service>> service = openWithConnectAccess(platform::kStart | platform::kQueryStatus);
  if (service.ok()) {
    if (hasState(**service, ServiceRunState::kStopPending)) waitForStop(**service);
    Status started = (*service)->start();
    if (!started.ok() && !platform::isAlreadyRunning(started)) return started;
    waitUntil(kStartWait, [&] { return hasState(**service, ServiceRunState::kRunning); });
    return Status::OK();
  }
  if (Status elevated = seams_.runElevatedServiceCmd("start"); !elevated.ok()) return elevated;
  waitUntil(kStartWait, [&] { return serviceStatus().running; });
  return Status::OK();
}

// A stop already under way is waited for, never asked for again with
// elevation: the service refuses a second stop while it drains.
Status TrayServiceControl::stopServiceFromTray() {
  Result<std::unique_ptr<platform::Service>> service = openWithConnectAccess(platform::kStop | platform::kQueryStatus);
  if (service.ok()) {
    Result<ServiceRunState> state = (*service)->queryState();
    if (state.ok() && *state == ServiceRunState::kStopped) return Status::OK();
    if ((state.ok() && *state == ServiceRunState::kStopPending) || (*service)->sendStop().ok()) {
      waitForStop(**service);
      return Status::OK();
    }
  } else if (Result<std::unique_ptr<platform::Service>> watched = openWithConnectAccess(platform::kQueryStatus);
             watched.ok() && hasState(**watched, ServiceRunState::kStopPending)) {
    waitForStop(**watched);
    return Status::OK();
  }
  if (Status elevated = seams_.runElevatedServiceCmd("stop"); !elevated.ok()) return elevated;
  waitUntil(kLongestDrain, [&] { return !serviceStatus().running; });
  return Status::OK();
}

Status runElevatedServiceCmd(const std::string& word) {
  std::filesystem::path program = platform::executablePath();
  if (program.empty()) return Status::NotFound("the program's own path cannot be told");
  return platform::startElevated(program, word);
}

std::unique_ptr<ServiceControl> localServiceControl() {
  return std::make_unique<TrayServiceControl>(ServiceSeams{
      platform::localServiceSystem(),
      [] {
        return platform::registryKeyExists(platform::RegistryHive::kLocalMachine,
                                           std::string("SYSTEM\\CurrentControlSet\\Services\\") + kServiceName);
      },
      runElevatedServiceCmd,
      systemClock(),
  });
}

}  // namespace velmo

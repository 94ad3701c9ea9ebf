#include "winsvc/service_control.h"

#include <chrono>

#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/registry.h"
#include "winsvc/service_commands.h"

namespace velmo {
namespace {

using platform::ServiceRunState;

// About five seconds: 25 checks, 200 ms apart.
constexpr int kStateChecks = 25;
constexpr auto kStateCheckPause = std::chrono::milliseconds(200);

Status failure(const platform::SystemError& error) { return Status::Unavailable(error.text); }

}  // namespace

// No pause after the last look: nothing would look again.
bool TrayServiceControl::waitUntil(const std::function<bool()>& reached) {
  for (int check = 1;; ++check) {
    if (reached()) return true;
    if (check == kStateChecks) return false;
    seams_.clock.sleepFor(kStateCheckPause);
  }
}

bool TrayServiceControl::hasState(platform::Service& service, ServiceRunState wanted) {
  Result<ServiceRunState> state = service.queryState();
  return state.ok() && *state == wanted;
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

Status TrayServiceControl::startServiceFromTray() {
  Result<std::unique_ptr<platform::Service>> service = openWithConnectAccess(platform::kStart | platform::kQueryStatus);
  if (service.ok()) {
    platform::SystemError started = (*service)->start();
    if (!started.ok() && started.code != platform::kErrorServiceAlreadyRunning) return failure(started);
    waitUntil([&] { return hasState(**service, ServiceRunState::kRunning); });
    return Status::OK();
  }
  if (Status elevated = seams_.runElevatedServiceCmd("start"); !elevated.ok()) return elevated;
  waitUntil([&] { return serviceStatus().running; });
  return Status::OK();
}

Status TrayServiceControl::stopServiceFromTray() {
  Result<std::unique_ptr<platform::Service>> service = openWithConnectAccess(platform::kStop | platform::kQueryStatus);
  if (service.ok()) {
    if (hasState(**service, ServiceRunState::kStopped)) return Status::OK();
    if ((*service)->sendStop().ok()) {
      waitUntil([&] { return hasState(**service, ServiceRunState::kStopped); });
      return Status::OK();
    }
  }
  if (Status elevated = seams_.runElevatedServiceCmd("stop"); !elevated.ok()) return elevated;
  waitUntil([&] { return !serviceStatus().running; });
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

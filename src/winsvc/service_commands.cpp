#include "winsvc/service_commands.h"

#include <chrono>

#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "platform/service_query.h"
#include "platform/utf8_path.h"
#include "winsvc/command_text.h"

namespace velmo {
namespace {

using platform::ServiceRunState;
using ServicePtr = std::unique_ptr<platform::Service>;
using ManagerPtr = std::unique_ptr<platform::ServiceManager>;

constexpr const char* kDisplayName = "Velmo ZEL4 Sidecar";
constexpr const char* kDescription =
    "On-prem HTTP bridge between TORVA Proxy and the Velmo ZEL4 fiscal ECR (velmoext.dll). Auto-restarts on crash via "
    "SCM recovery.";

// How long a computer shutdown waits for a sale under way to end.
constexpr auto kPreshutdownTimeout = std::chrono::minutes(3);

// A service being replaced gets 10 × 500 ms to stop.
constexpr int kStopChecks = 10;
constexpr auto kStopCheckPause = std::chrono::milliseconds(500);
constexpr auto kAfterDelete = std::chrono::milliseconds(1500);

std::string programPathText() { return platform::pathToUtf8(platform::executablePath()); }

ManagerPtr connectWithFullAccess() {
  Result<ManagerPtr> manager = platform::localServiceSystem().connect(platform::ManagerAccess::kAll);
  if (!manager.ok()) fatalf("Failed to connect to SCM: %s", manager.status().message().c_str());
  return std::move(manager).value();
}

ServicePtr openOrDie(platform::ServiceManager& manager) {
  Result<ServicePtr> service = manager.open(kServiceName, platform::kAllRights);
  if (!service.ok()) fatalf("Service not found: %s", service.status().message().c_str());
  return std::move(service).value();
}

bool isStopped(platform::Service& service) {
  Result<ServiceRunState> state = service.queryState();
  return state.ok() && *state == ServiceRunState::kStopped;
}

// Stops and deletes an installed service so it can be created anew; one that
// does not stop in time is deleted anyway.
void removeExisting(platform::ServiceManager& manager, Clock& clock) {
  Result<ServicePtr> existing = manager.open(kServiceName, platform::kAllRights);
  if (!existing.ok()) return;
  platform::Service& service = **existing;
  if (!isStopped(service)) {
    (void)service.sendStop();
    for (int check = 0; check < kStopChecks; ++check) {
      clock.sleepFor(kStopCheckPause);
      if (isStopped(service)) break;
    }
  }
  (void)service.remove();
  existing.value().reset();
  clock.sleepFor(kAfterDelete);
}

}  // namespace

platform::ServiceConfig sidecarServiceConfig(const std::string& program) {
  using std::chrono::seconds;
  return {
      .name = kServiceName,
      .displayName = kDisplayName,
      .description = kDescription,
      .commandLine = program.find(' ') == std::string::npos ? program : "\"" + program + "\"",
      .recovery = {{seconds(30)}, {seconds(30)}, {seconds(60)}},
      .failureCountReset = seconds(86400),
  };
}

void handleServiceCommand(const std::vector<std::string>& args) {
  const std::string word = args.size() > 1 ? args[1] : "";
  if (!platform::hasWindowsServices()) {
    fatalf("[SERVICE] \"%s\" needs Windows: the service and its installation exist only there", word.c_str());
  }
  if (word == "stop") stopService();
  if (word == "start") startService();
  if (word == "install") installService();
  if (word == "uninstall") uninstallService();
}

void installService() {
  const std::string program = programPathText();
  ManagerPtr manager = connectWithFullAccess();
  removeExisting(*manager, systemClock());

  const platform::ServiceConfig config = sidecarServiceConfig(program);
  Result<ServicePtr> created = manager->create(config);
  if (!created.ok()) fatalf("Failed to install service: %s", created.status().message().c_str());
  platform::Service& service = **created;
  if (platform::SystemError described = service.setDescription(config.description); !described.ok()) {
    fatalf("Failed to install service: %s", described.text.c_str());
  }
  if (platform::SystemError recovery = service.setRecovery(config.recovery, config.failureCountReset);
      !recovery.ok()) {
    logf("Warning: could not set recovery actions: %s", recovery.text.c_str());
  }
  if (platform::SystemError waits = service.setPreshutdownTimeout(kPreshutdownTimeout); !waits.ok()) {
    logf("Warning: a computer shutdown may not wait for a sale under way: %s", waits.text.c_str());
  }
  grantServiceUserControl();

  if (platform::SystemError started = service.start(); !started.ok()) {
    logf("Service '%s' installed but not started (will auto-start at next boot): %s", kServiceName,
         started.text.c_str());
    return;
  }
  logf("Service '%s' installed (auto-start at boot, auto-restart on crash) and started\n  Binary: %s\n", kServiceName,
       program.c_str());
}

void grantServiceUserControl() {
  Result<platform::ProcessOutcome> sc = platform::runProcess("sc.exe", {"sdset", kServiceName, kServiceAccessDescriptor});
  if (sc.ok() && sc->exitCode == 0) return;
  const std::string error = sc.ok() ? exitStatusText(sc->exitCode) : sc.status().message();
  const std::string output = sc.ok() ? trimmed(sc->output) : "";
  logf("Warning: could not set service DACL for tray start/stop: %s (%s)", error.c_str(), output.c_str());
}

void uninstallService() {
  ManagerPtr manager = connectWithFullAccess();
  ServicePtr service = openOrDie(*manager);
  if (platform::SystemError removed = service->remove(); !removed.ok()) {
    fatalf("Failed to uninstall service: %s", removed.text.c_str());
  }
  removeTrayAutostart();
  logf("Service '%s' uninstalled", kServiceName);
}

void removeTrayAutostart() {
  (void)platform::deleteRegistryValue(platform::RegistryHive::kLocalMachine, platform::kRunKey, kTrayAutostartValue);
}

void startService() {
  ManagerPtr manager = connectWithFullAccess();
  ServicePtr service = openOrDie(*manager);
  if (platform::SystemError started = service->start(); !started.ok()) {
    fatalf("Failed to start service: %s", started.text.c_str());
  }
  logf("Service '%s' started", kServiceName);
}

void stopService() {
  ManagerPtr manager = connectWithFullAccess();
  ServicePtr service = openOrDie(*manager);
  if (platform::SystemError stopped = service->sendStop(); !stopped.ok()) {
    fatalf("Failed to stop service: %s", stopped.text.c_str());
  }
  logf("Service '%s' stopped", kServiceName);
}

}  // namespace velmo

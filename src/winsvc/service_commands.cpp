/*
 * Installs, removes, starts and stops the program as a Windows service from the command line.
 * handleServiceCommand picks the command by its word; the commands connect to the service manager,
 * do their work and end in a log line or in fatalf. Installing has two parts: installService locks
 * the program folder, then installFromLockedFolder registers the service, sets its options and
 * starts it. installOrReplace and reuseInstalled return failures to their caller and get the
 * manager and the clock as arguments. Handles matter throughout, since Windows drops a service
 * marked for deletion only when the last open handle to it is closed.
 */
#include "winsvc/service_commands.h"

#include <chrono>
#include <optional>

#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/event_log.h"
#include "platform/file_access.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "platform/service_query.h"
#include "platform/utf8_path.h"
#include "winsvc/command_text.h"
#include "winsvc/program_folder_lock.h"
#include "winsvc/service_waits.h"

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
constexpr auto kPreshutdownTimeout = kLongestDrain;
constexpr auto kRemovalCheckPause = std::chrono::milliseconds(500);

std::string programPathText() { return platform::pathToUtf8(platform::executablePath()); }

// Full access needs administrator rights, so a command started without them ends here. Callers use
// the returned manager without a check, because a failure never gets back to them.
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

// Serves as the callback of stopAndWait and is called directly by startService, so a long stop
// reads the same in the log either way.
void logStillStopping() {
  logf("Service '%s' is finishing the register operation under way before it stops", kServiceName);
}

Status installFailure(const std::string& why) { return Status::Unavailable("Failed to install service: " + why); }

// Waits until a service marked for deletion is gone, so one of the same name
// can be created.
bool waitUntilRemoved(platform::ServiceManager& manager, Clock& clock) {
  // The handle opened for each look is closed when the lambda returns; held longer, it would
  // itself keep the marked service alive.
  return waitUntil(clock, kLongestRemoval, kRemovalCheckPause, [&] {
    Result<ServicePtr> still = manager.open(kServiceName, platform::kQueryStatus);
    // Only kNotFound means gone. Another failure to open says nothing about the deletion, so the
    // wait goes on until kLongestRemoval is over.
    return !still.ok() && still.status().code() == Status::Code::kNotFound;
  });
}

// The installed service, stopped and given the new configuration in place:
// it is never deleted, so no moment comes when no service is installed, and
// one that does not stop in time stays as it is. None when there is none to
// reuse (not installed, or marked for deletion and gone now).
Result<std::optional<ServicePtr>> reuseInstalled(platform::ServiceManager& manager,
                                                 const platform::ServiceConfig& config, Clock& clock) {
  Result<ServicePtr> opened = manager.open(kServiceName, platform::kAllRights);
  // Any failed open, not just a missing service, leads the caller on to create, whose own failure
  // is then the one reported.
  if (!opened.ok()) return std::optional<ServicePtr>();
  ServicePtr service = std::move(opened).value();
  // The stop comes before reconfigure, so a service that does not stop in time still has its old
  // configuration.
  if (Status stopped = stopAndWait(*service, clock, logStillStopping); !stopped.ok()) {
    return installFailure("the installed service did not stop (" + stopped.message() +
                          "); it stays installed as it was and nothing was changed");
  }
  Status changed = service->reconfigure(config);
  if (platform::isMarkedForDelete(changed)) {
    // Our own handle must be closed before the wait: while it is open, the marked service cannot
    // disappear and the wait would run to its limit.
    service.reset();
    if (!waitUntilRemoved(manager, clock)) {
      return installFailure("the old service is marked for deletion and still held open (close the Services "
                            "console and run install again)");
    }
    return std::optional<ServicePtr>();
  }
  if (!changed.ok()) {
    (void)service->start();
    return installFailure(changed.message() + " (the service was left as it was and started again)");
  }
  return std::optional<ServicePtr>(std::move(service));
}

}  // namespace

Result<std::unique_ptr<platform::Service>> installOrReplace(platform::ServiceManager& manager,
                                                            const platform::ServiceConfig& config, Clock& clock) {
  Result<std::optional<ServicePtr>> reused = reuseInstalled(manager, config, clock);
  if (!reused.ok()) return reused.status();
  // Three outcomes arrive here: a failure, a reused service, or an empty optional, which goes on
  // to create below.
  if (*reused) {
    ServicePtr service = std::move(**reused);
    // A failed description is only a warning here, because the service was installed before and is
    // not to be removed. For a newly created one the same failure removes it again.
    if (Status described = service->setDescription(config.description); !described.ok()) {
      logf("Warning: could not set the service's description: %s", described.message().c_str());
    }
    return service;
  }
  Result<ServicePtr> created = manager.create(config);
  if (!created.ok()) return installFailure(created.status().message());
  // A service without its description is not left behind half made.
  if (Status described = (*created)->setDescription(config.description); !described.ok()) {
    (void)(*created)->remove();
    return installFailure(described.message());
  }
  return std::move(created).value();
}

platform::ServiceConfig sidecarServiceConfig(const std::string& program) {
  using std::chrono::seconds;
  // A path with a space is put in quotes, since Windows could otherwise take C:\Program
  // Files\x.exe for a program C:\Program with arguments. The first two failures are answered after
  // 30 seconds, the third and later ones after 60; a day (86400 seconds) without a failure sets
  // the count back to zero.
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
  // Tested before the word is looked at, so off Windows even an unknown word ends in this message.
  if (!platform::hasWindowsServices()) {
    fatalf("[SERVICE] \"%s\" needs Windows: the service and its installation exist only there", word.c_str());
  }
  if (word == "stop") stopService();
  if (word == "start") startService();
  if (word == "install") installService();
  if (word == "uninstall") uninstallService();
}

void installService() {
  // Without administrator rights this ends here, before the folder is touched.
  (void)connectWithFullAccess();
  // The folder is locked before the service is registered, so a refused lock leaves no new service
  // behind. The folder is the one this running program lies in.
  if (Status locked = lockProgramFolder(platform::localFileAccess(), platform::executablePath().parent_path());
      !locked.ok()) {
    fatalf("Failed to install service: %s", locked.message().c_str());
  }
  installFromLockedFolder();
}

// Relies on the caller having locked the folder and does not check it again. It opens a connection
// of its own, as installService keeps none.
void installFromLockedFolder() {
  const std::string program = programPathText();
  ManagerPtr manager = connectWithFullAccess();
  const platform::ServiceConfig config = sidecarServiceConfig(program);
  Result<ServicePtr> installed = installOrReplace(*manager, config, systemClock());
  if (!installed.ok()) fatalf("%s", installed.status().message().c_str());
  platform::Service& service = **installed;
  // From here on the service exists, so a setting that fails is logged as a warning and the
  // installation goes on. The settings come before the start, so the first run already has them.
  if (Status recovery = service.setRecovery(config.recovery, config.failureCountReset); !recovery.ok()) {
    logf("Warning: could not set recovery actions: %s", recovery.message().c_str());
  }
  if (Status waits = service.setPreshutdownTimeout(kPreshutdownTimeout); !waits.ok()) {
    logf("Warning: a computer shutdown may not wait for a sale under way: %s", waits.message().c_str());
  }
  grantServiceUserControl();
  if (Status source = platform::registerEventSource(platform::executablePath()); !source.ok()) {
    logf("Warning: the service's start and stop will not reach the Application log: %s", source.message().c_str());
  }

  // Not fatal: the service stays installed and is started at the next boot. The early return skips
  // the line that reports a full success.
  if (Status started = service.start(); !started.ok()) {
    logf("Service '%s' installed but not started (will auto-start at next boot): %s", kServiceName,
         started.message().c_str());
    return;
  }
  logf("Service '%s' installed (auto-start at boot, auto-restart on crash) and started\n  Binary: %s\n", kServiceName,
       program.c_str());
}

void grantServiceUserControl() {
  // sc.exe sdset replaces the service's whole access descriptor and adds nothing to the old one,
  // so kServiceAccessDescriptor must name every right that is to remain.
  Result<platform::ProcessOutcome> sc = platform::runProcess(platform::pathToUtf8(platform::systemProgram("sc.exe")),
                                                             {"sdset", kServiceName, kServiceAccessDescriptor});
  // Two things can go wrong: sc.exe does not run at all, or it runs and ends with a code other
  // than 0. Only the second has output to show, hence the separate cases below.
  if (sc.ok() && sc->exitCode == 0) return;
  const std::string error = sc.ok() ? exitStatusText(sc->exitCode) : sc.status().message();
  const std::string output = sc.ok() ? trimmed(sc->output) : "";
  logf("Warning: could not set service DACL for tray start/stop: %s (%s)", error.c_str(), output.c_str());
}

void uninstallService() {
  ManagerPtr manager = connectWithFullAccess();
  ServicePtr service = openOrDie(*manager);
  // The tray autostart and the event source go only after the service was removed, so a refused
  // uninstall leaves them in place.
  if (Status removed = service->remove(); !removed.ok()) {
    fatalf("Failed to uninstall service: %s", removed.message().c_str());
  }
  removeTrayAutostart();
  (void)platform::unregisterEventSource();
  logf("Service '%s' uninstalled", kServiceName);
}

// The result is dropped, so a value that was never set does not make the uninstall fail.
void removeTrayAutostart() {
  (void)platform::deleteRegistryValue(platform::RegistryHive::kLocalMachine, platform::kRunKey, kTrayAutostartValue);
}

// A service still stopping cannot be started: the start waits for the stop.
void startService() {
  ManagerPtr manager = connectWithFullAccess();
  ServicePtr service = openOrDie(*manager);
  // Only a pending stop is waited for. In any other state the start is tried at once and the
  // service manager's answer decides.
  if (hasState(*service, ServiceRunState::kStopPending)) {
    logStillStopping();
    if (!waitUntil(systemClock(), kLongestDrain, std::chrono::milliseconds(500),
                   [&] { return hasState(*service, ServiceRunState::kStopped); })) {
      fatalf("Failed to start service: it is still stopping after %d minutes (the register operation under way has "
             "not ended)",
             static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(kLongestDrain).count()));
    }
  }
  // A service that already runs makes start fail, and here that is fatal, while the installer's
  // startIfStopped takes it as success.
  if (Status started = service->start(); !started.ok()) {
    fatalf("Failed to start service: %s", started.message().c_str());
  }
  logf("Service '%s' started", kServiceName);
}

// The line that says it stopped comes once it has: a start right after it
// then finds a stopped service.
void stopService() {
  ManagerPtr manager = connectWithFullAccess();
  ServicePtr service = openOrDie(*manager);
  if (hasState(*service, ServiceRunState::kStopped)) {
    if (Status refused = service->sendStop(); !refused.ok()) {
      fatalf("Failed to stop service: %s", refused.message().c_str());
    }
  }
  // A failure or a wait that runs out ends the command here, so the closing log line is not
  // written for a service that still runs.
  if (Status stopped = stopAndWait(*service, systemClock(), logStillStopping); !stopped.ok()) {
    fatalf("Failed to stop service: %s", stopped.message().c_str());
  }
  logf("Service '%s' stopped", kServiceName);
}

}  // namespace velmo

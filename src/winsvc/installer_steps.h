#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/service_manager.h"
#include "status.h"

namespace velmo {

// What installer-prepare keeps aside until the installation is done is named
// as the file it copies, followed by this.
inline constexpr const char* kKeptAsideSuffix = ".previous";

// The steps the Windows Installer package runs around its own work on the
// program folder, each from the copy of the program the package carries (so
// they run before any file of the folder is replaced, on a first install as
// on an upgrade), with the folder as their one argument:
//   installer-prepare   before the program is replaced or removed: the service
//                       stops through the service manager, which lets it
//                       answer its sale first, waiting as long as a sale may
//                       take (a service that does not stop by then fails the
//                       installation before anything changed); the tray icons
//                       running the program end; the program and the .env are
//                       kept aside for a rollback.
//   installer-rollback  the installation failed: what was kept aside comes
//                       back and the installed service runs again.
//   installer-commit    the installation succeeded: what was kept aside goes.
//   installer-finish    after an older package was removed: the service runs.
//   installer-check     before anything: the settings given to the package
//                       (--api-key, --port) are ones configure would write, so
//                       a refused one fails the installation with nothing to
//                       roll back (a rollback on wine also unregisters the
//                       installed product).
inline constexpr const char* kInstallerStepPrefix = "installer-";

// What the steps need of the system; the real ones in installerStepSystem().
struct InstallerStepSystem {
  platform::ServiceSystem& services;
  Clock& clock;
  // Ends every process that runs this program file, other than this one.
  std::function<Status(const std::filesystem::path& program)> endProcessesOf;
};

Status prepareForInstaller(const InstallerStepSystem& system, const std::filesystem::path& folder);
Status rollBackInstaller(const InstallerStepSystem& system, const std::filesystem::path& folder);
Status commitInstaller(const std::filesystem::path& folder);
Status finishInstaller(const InstallerStepSystem& system);

// Runs the step the command line names (a word beginning with
// kInstallerStepPrefix); a failure is a fatal line, which fails the
// installer's action.
void runInstallerStep(const std::vector<std::string>& args);

}  // namespace velmo

/*
 * Carries the program folder and its service through a Windows Installer run that may still fail.
 * runInstallerStep turns the command line into one step and makes a failed Status fatal.
 * prepareForInstaller stops the service, ends the program's other processes and copies the program
 * and the .env; later either rollBackInstaller moves those copies back or commitInstaller deletes
 * them. The steps share no memory: the .previous files on the disk carry the old state from one to
 * the next. A missing service or a missing copy is a normal case, so a first installation passes
 * through the same code.
 */
#include "winsvc/installer_steps.h"

#include <system_error>

#include "logging/logger.h"
#include "platform/durable_file.h"
#include "platform/process.h"
#include "platform/service_query.h"
#include "platform/utf8_path.h"
#include "winsvc/installer_settings.h"
#include "winsvc/key_file.h"
#include "winsvc/service_commands.h"
#include "winsvc/service_waits.h"

namespace velmo {
namespace {

using platform::ServiceRunState;
using ServicePtr = std::unique_ptr<platform::Service>;

// The suffix is appended with += and not /, so .env becomes .env.previous in the same folder, a
// name kKeyFileNames also lists for the folder lock.
std::filesystem::path kept(const std::filesystem::path& file) {
  std::filesystem::path copy = file;
  copy += kKeptAsideSuffix;
  return copy;
}

// A path that cannot be examined counts as absent, since exists returns false when it sets ec.
bool isThere(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// The installed service, or none: a first installation has none yet.
Result<ServicePtr> installedService(platform::ServiceSystem& services) {
  Result<std::unique_ptr<platform::ServiceManager>> manager = services.connect(platform::ManagerAccess::kAll);
  if (!manager.ok()) return manager.status();
  Result<ServicePtr> service = (*manager)->open(kServiceName, platform::kAllRights);
  // Not found becomes a null pointer inside a good Result, so callers test twice: ok() for a
  // failure, then *service for whether one is installed.
  if (!service.ok() && service.status().code() == Status::Code::kNotFound) return ServicePtr();
  return service;
}

Status stopInstalled(const InstallerStepSystem& system, platform::Service& service) {
  return stopAndWait(service, system.clock, [] {
    logf("[INSTALL] the service is finishing the register operation under way before the installer goes on");
  });
}

// The program's copy is a plain copy; the .env's is written as the key file
// is, readable only by administrators.
Status keepAside(const std::filesystem::path& folder) {
  const std::filesystem::path program = folder / kProgramFileName;
  std::error_code ec;
  if (isThere(program)) {
    // A copy left by an earlier run is overwritten; without this option copy_file would fail on
    // it.
    std::filesystem::copy_file(program, kept(program), std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return Status::IOError(platform::pathToUtf8(kept(program)) + ": " + ec.message());
  }
  Result<std::optional<std::string>> env = readKeyFile(folder);
  if (!env.ok()) return env.status();
  // The Result tells of the read, the optional of the file: a missing .env leaves nothing to keep,
  // while an empty one is still kept as an empty copy.
  if (!*env) return Status::OK();
  return platform::replaceFileDurably(kept(folder / ".env"), **env, platform::NewFileAccess::kAdministratorsOnly);
}

Status putBack(const std::filesystem::path& file) {
  if (!isThere(kept(file))) return Status::OK();
  std::error_code ec;
  // The rename replaces the newer file and uses up the copy, so a second rollback finds none and
  // leaves the file alone.
  std::filesystem::rename(kept(file), file, ec);
  if (ec) return Status::IOError(platform::pathToUtf8(file) + " could not be put back: " + ec.message());
  logf("[INSTALL] %s put back as it was before the installation", platform::pathToUtf8(file).c_str());
  return Status::OK();
}

Status startIfStopped(platform::Service& service) {
  if (!hasState(service, ServiceRunState::kStopped)) return Status::OK();
  Status started = service.start();
  // Something else may start the service between the state check and this call; that answer counts
  // as success too.
  if (started.ok() || platform::isAlreadyRunning(started)) {
    logf("[INSTALL] the service started");
    return Status::OK();
  }
  return Status::Unavailable("the service did not start: " + started.message());
}

}  // namespace

Status prepareForInstaller(const InstallerStepSystem& system, const std::filesystem::path& folder) {
  Result<ServicePtr> service = installedService(system.services);
  if (!service.ok()) return service.status();
  if (*service) {
    // The stop comes before endProcessesOf because the service may run the same program file and
    // would otherwise be ended in the middle of a sale.
    if (Status stopped = stopInstalled(system, **service); !stopped.ok()) {
      return Status::Unavailable("the service did not stop (" + stopped.message() +
                                 "); the installation ends here and nothing was changed");
    }
    logf("[INSTALL] the service stopped for the installer");
  }
  if (!isThere(folder)) return Status::OK();
  if (Status ended = system.endProcessesOf(folder / kProgramFileName); !ended.ok()) {
    return Status::Unavailable("the tray icons could not be closed (" + ended.message() +
                               "); the installation ends here and nothing was changed");
  }
  return keepAside(folder);
}

Status rollBackInstaller(const InstallerStepSystem& system, const std::filesystem::path& folder) {
  Result<ServicePtr> service = installedService(system.services);
  if (!service.ok()) return service.status();
  if (*service) {
    if (Status stopped = stopInstalled(system, **service); !stopped.ok()) return stopped;
  }
  // Both files are tried, and the service is started even if one could not be put back. A failed
  // start is reported ahead of a failed file.
  Status program = putBack(folder / kProgramFileName);
  Status env = putBack(folder / ".env");
  if (*service) {
    if (Status started = startIfStopped(**service); !started.ok()) return started;
  }
  return program.ok() ? env : program;
}

Status commitInstaller(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const std::filesystem::path& file : {folder / kProgramFileName, folder / ".env"}) {
    // remove sets no error for a file that is not there, so a commit without copies, or a repeated
    // one, succeeds.
    std::filesystem::remove(kept(file), ec);
    if (ec) return Status::IOError(platform::pathToUtf8(kept(file)) + ": " + ec.message());
  }
  return Status::OK();
}

Status finishInstaller(const InstallerStepSystem& system) {
  Result<ServicePtr> service = installedService(system.services);
  if (!service.ok()) return service.status();
  if (!*service) return Status::OK();
  return startIfStopped(**service);
}

void runInstallerStep(const std::vector<std::string>& args) {
  const std::string word = args.size() > 1 ? args[1] : "";
  // The size test comes first, so args[2] is read only when it exists. A relative path is refused
  // because its meaning would depend on the current directory.
  if (args.size() < 3 || !platform::pathFromUtf8(args[2]).is_absolute()) {
    fatalf("[INSTALL] \"%s\" needs the program folder's full path", word.c_str());
  }
  if (!platform::hasWindowsServices()) fatalf("[INSTALL] \"%s\" needs Windows", word.c_str());
  // The installer quotes the folder, which ends in a backslash.
  const std::filesystem::path folder = platform::pathFromUtf8(args[2]).lexically_normal();
  InstallerStepSystem system{platform::localServiceSystem(), systemClock(), platform::endProcessesOf};
  // Starts as a failure, so a word that matches none of the tests below, such as installer-foo,
  // ends in the fatal line and not in a success.
  Status done = Status::InvalidArgument("no such installer step: " + word);
  if (word == "installer-prepare") done = prepareForInstaller(system, folder);
  if (word == "installer-rollback") done = rollBackInstaller(system, folder);
  if (word == "installer-commit") done = commitInstaller(folder);
  if (word == "installer-finish") done = finishInstaller(system);
  if (word == "installer-check") done = checkInstallerSettings(installerSettingsFrom(args));
  if (!done.ok()) fatalf("[INSTALL] %s: %s", word.c_str(), done.message().c_str());
  logf("[INSTALL] %s done for %s", word.c_str(), platform::pathToUtf8(folder).c_str());
}

}  // namespace velmo

/*
 * Sets the program up as a Windows service on this PC, with its firewall rule, key file and tray
 * icon. setupAutoStart is the entry and fixes the order: the key is checked and the folder locked
 * first, then the running service is stopped and other copies ended, and only then are files
 * written and the service installed and started. Steps the service cannot do without end setup
 * with a fatal line, while the firewall, tray and download mark steps only log a warning. The walk
 * that clears download marks takes the removal as a function, so it can run without touching real
 * marks.
 */
#include "winsvc/setup.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "logging/logger.h"
#include "platform/download_mark.h"
#include "platform/durable_file.h"
#include "platform/file_access.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "platform/service_query.h"
#include "platform/utf8_path.h"
#include "winsvc/command_text.h"
#include "winsvc/key_file.h"
#include "winsvc/program_folder_lock.h"
#include "winsvc/service_commands.h"
#include "winsvc/service_waits.h"
#include "winsvc/tray_port_file.h"

namespace velmo {
namespace {

// Rules are deleted and added by this name, so a changed name would leave the old rule behind on
// PCs already set up.
constexpr const char* kFirewallRule = "TORVA Velmo ZEL4 Sidecar";
// The per-user start of older installations; the tray now starts for every user.
constexpr const char* kOldAutostartValue = "DozarAdi4Sidecar";

// The last extension in lower case with its dot, or empty when the name has none: "Setup.BAT"
// gives ".bat", "a.tar.gz" gives ".gz" and ".env" gives ".env".
std::string extensionOf(const std::filesystem::path& file) {
  const std::string name = platform::pathToUtf8(file.filename());
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string extension = name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// The machine-wide settings, which the service reads before any .env.
constexpr const char* kSystemEnvironmentKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

std::string systemProgramText(const char* name) { return platform::pathToUtf8(platform::systemProgram(name)); }

// The service stops through the service manager first, so a sale under way
// finishes and answers; only then are the tray icons and any copy run by hand
// ended. taskkill is given its arguments directly: no command interpreter.
void endOtherCopies() {
  // Setup runs from the same program file name, so its own process id is left out of the kill; for
  // process 4321 the filter reads "PID ne 4321".
  const std::string filter = "PID ne " + std::to_string(platform::currentProcessId());
  (void)platform::runProcess(systemProgramText("taskkill.exe"), {"/im", kProgramFileName, "/f", "/fi", filter});
}

void stopServiceFirst() {
  Result<std::unique_ptr<platform::ServiceManager>> manager =
      platform::localServiceSystem().connect(platform::ManagerAccess::kAll);
  // The lines below use the manager without another check, so this relies on fatalf not returning.
  if (!manager.ok()) fatalf("Failed to connect to SCM: %s", manager.status().message().c_str());
  Result<std::unique_ptr<platform::Service>> service = (*manager)->open(kServiceName, platform::kAllRights);
  // A service that cannot be opened is taken as not installed, and there is nothing to stop.
  if (!service.ok()) return;
  Status stopped = stopAndWait(**service, systemClock(), [] {
    logf("[SETUP] the service is finishing the register operation under way; setup goes on once it has stopped");
  });
  if (!stopped.ok()) {
    fatalf("[SETUP] the service did not stop (%s); it stays installed as it was and setup stopped here",
           stopped.message().c_str());
  }
}

// The key file's new text is read back with the program's own reader before
// anything on this PC is changed: a key that would not be in force stops
// setup here.
void checkKeyFile(const std::filesystem::path& folder, const std::string& apiKey) {
  // An empty key means no new one was given; the key file then stays as it is and needs no check.
  if (apiKey.empty()) return;
  const std::filesystem::path file = keyFilePath(folder);
  if (Status usable = checkNewKey(apiKey); !usable.ok()) {
    fatalf("[SETUP] %s; nothing was changed and %s is as it was", usable.message().c_str(),
           platform::pathToUtf8(file).c_str());
  }
  Result<std::string> machineKey =
      platform::readRegistryText(platform::RegistryHive::kLocalMachine, kSystemEnvironmentKey, kKeySetting);
  // Only a different key in the system's environment stops setup, as it would win over the file.
  // The same key there does no harm, and a value that cannot be read counts as not set.
  if (machineKey.ok() && !machineKey->empty() && *machineKey != apiKey) {
    fatalf("[SETUP] %s is set in the system's environment, which the service reads before %s: remove it there "
           "(System > Advanced system settings > Environment Variables) and run setup again; nothing was changed",
           kKeySetting, platform::pathToUtf8(file).c_str());
  }
  Result<std::optional<std::string>> existing = readKeyFile(folder);
  if (!existing.ok()) fatalf("[SETUP] %s; nothing was changed", existing.status().message().c_str());
  // Only the success of this trial matters here; the text is dropped, and writeApiKey does the
  // writing later, once the service has stopped.
  Result<std::string> text = checkedTextWithKey(file, *existing, apiKey);
  if (!text.ok()) fatalf("[SETUP] %s; nothing was changed", text.status().message().c_str());
}

// The failure, when the key could not be put in force.
Status writeApiKey(const std::filesystem::path& folder, const std::string& apiKey) {
  Result<std::filesystem::path> written = writeKeyFile(folder, apiKey);
  if (!written.ok()) return written.status();
  logf("Created: %s", platform::pathToUtf8(*written).c_str());
  return Status::OK();
}

// A key file written by hand or by an earlier version may be readable by
// every user; the key in it lets anyone post what the POS can.
void protectKeyFile(const std::filesystem::path& folder) {
  const std::filesystem::path file = keyFilePath(folder);
  std::error_code ec;
  // Without a key file there is nothing to restrict; setup may run with no key at all.
  if (!std::filesystem::exists(file, ec)) return;
  if (Status restricted = platform::localFileAccess().restrictFileToAdministrators(file); !restricted.ok()) {
    logf("[SETUP] Warning: %s could not be made readable only by administrators: %s",
         platform::pathToUtf8(file).c_str(), restricted.message().c_str());
  }
}

// A failure is only a warning, since the service itself does not depend on this step.
void writeTrayPort(const std::filesystem::path& folder, int port) {
  if (Status written = writeTrayPortFile(folder, port); !written.ok()) {
    logf("[TRAY] Warning: the tray icon may not find the service's port: %s", written.message().c_str());
  }
}

void registerTrayAutostart(const std::string& program) {
  // The path is quoted because it may hold spaces: the value reads "C:\Some
  // Folder\velmo-zel4-sidecar.exe" tray, with the command word outside the quotes.
  Status set = platform::setRegistryText(platform::RegistryHive::kLocalMachine, platform::kRunKey,
                                         kTrayAutostartValue, "\"" + program + "\" tray");
  if (!set.ok()) {
    logf("[TRAY] could not register tray autostart: %s", set.message().c_str());
    return;
  }
  logf("[TRAY] tray icon starts at logon (HKLM Run → %s)", kTrayAutostartValue);
}

// Setup has administrator rights, which the tray icon should not inherit, so it is started
// unelevated.
void startTrayMonitor(const std::string& program) {
  if (Status started = platform::startUnelevated(program, {"tray"}); !started.ok()) {
    logf("[TRAY] could not start tray icon: %s (it starts at the next logon)", started.message().c_str());
  }
}

// The old rule is deleted first, because netsh adds a second rule of the same name rather than
// replacing one. The result of the deletion is ignored: on a first setup there is no rule to
// delete.
void addFirewallRule(const std::string& program) {
  const std::string name = std::string("name=") + kFirewallRule;
  const std::string netsh = systemProgramText("netsh.exe");
  (void)platform::runProcess(netsh, {"advfirewall", "firewall", "delete", "rule", name});
  Result<platform::ProcessOutcome> added = platform::runProcess(netsh, firewallAddArguments(program));
  // Two failures meet here: netsh could not be run, which leaves only a status, or it ran and
  // returned a code other than 0, which also leaves its output to log.
  if (!added.ok() || added->exitCode != 0) {
    const std::string error = added.ok() ? exitStatusText(added->exitCode) : added.status().message();
    const std::string output = added.ok() ? trimmed(added->output) : "";
    logf("[FIREWALL] could not add rule %s (re-run setup.bat as Administrator once): %s — %s",
         quotedText(kFirewallRule).c_str(), error.c_str(), output.c_str());
    return;
  }
  logf("[FIREWALL] inbound allow rule %s installed for %s", quotedText(kFirewallRule).c_str(), program.c_str());
}

void logSummary(int port) {
  logf("Setup complete!\n"
       "  Mode: Windows service (auto-start at boot, auto-restart on crash)\n"
       "  Tray: status icon at every logon — Start/Stop/Restart the service from the menu; \"Simgeyi Kapat\" leaves "
       "the service running\n"
       "  Status: services.msc → %s, or http://localhost:%d/api/health",
       kServiceName, port);
}

}  // namespace

// Each element is one whole argument, so a program path with spaces needs no quotes of its own
// here.
std::vector<std::string> firewallAddArguments(const std::string& program) {
  return {"advfirewall", "firewall",     "add",         "rule",       std::string("name=") + kFirewallRule,
          "dir=in",      "action=allow", "program=" + program, "enable=yes", "profile=any"};
}

// Tells by extension alone, in any letter case, whether a file is of a kind that runs or is loaded
// as code; the file is not opened.
bool clearsDownloadMark(const std::filesystem::path& file) {
  static const std::set<std::string> kinds = {".bat", ".cmd", ".dll", ".exe", ".ps1"};
  return kinds.count(extensionOf(file)) != 0;
}

namespace {

// One folder's entries, then each subfolder's; an entry or a folder that
// cannot be read is counted and the walk goes on with the next.
void unblockEntries(const std::filesystem::path& folder,
                    const std::function<Status(const std::filesystem::path&)>& removeMark, int& failures) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    ++failures;
    return;
  }
  // The increment reports through ec instead of throwing. On an error the iterator becomes the
  // end, so the loop stops and the check after it counts the failure.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    const bool linked = it->is_symlink(typeError);
    // The second query runs only if the first succeeded, as it would otherwise overwrite the first
    // one's error.
    const bool folderEntry = !typeError && it->is_directory(typeError);
    // A file gone since the folder was listed (the service's own journal
    // files come and go) is nothing to clear.
    if (typeError == std::errc::no_such_file_or_directory) continue;
    if (typeError) {
      ++failures;
    } else if (folderEntry) {
      // A linked folder is passed over: it may lead out of the program folder, or back to a folder
      // above it and so round without end.
      if (!linked) unblockEntries(it->path(), removeMark, failures);
    } else if (clearsDownloadMark(it->path())) {
      Status removed = removeMark(it->path());
      if (!removed.ok() && removed.code() != Status::Code::kNotFound) ++failures;
    }
  }
  if (ec) ++failures;
}

}  // namespace

// Returns how many files and folders failed, so 0 means nothing went wrong; a path that is not a
// folder also gives 0.
int unblockFolder(const std::filesystem::path& folder,
                  const std::function<Status(const std::filesystem::path&)>& removeMark) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return 0;
  int failures = 0;
  unblockEntries(folder, removeMark, failures);
  return failures;
}

void unblockDir() {
  const std::filesystem::path program = platform::executablePath();
  if (program.empty()) return;
  std::string first;
  const int failures = unblockFolder(program.parent_path(), [&](const std::filesystem::path& file) {
    Status removed = platform::removeDownloadMark(file);
    // The same test by which unblockEntries counts a failure, so the text kept belongs to a
    // counted file. Folders that cannot be read never pass through here, which is why the text may
    // be empty although failures is above 0.
    if (first.empty() && !removed.ok() && removed.code() != Status::Code::kNotFound) {
      first = platform::pathToUtf8(file) + ": " + removed.message();
    }
    return removed;
  });
  if (failures > 0) {
    logf("Warning: the download marks of %d files or folders below %s could not be cleared (Windows may warn before "
         "running them; the first: %s)",
         failures, platform::pathToUtf8(program.parent_path()).c_str(),
         first.empty() ? "a folder that could not be read" : first.c_str());
  }
}

// Needs administrator rights, and may be run again over an existing installation: the rule is
// renewed, the service stopped and then replaced in place, and the files written anew.
void setupAutoStart(const Config& config, const std::string& apiKey) {
  if (!platform::hasWindowsServices()) {
    fatalf("[SERVICE] \"setup\" needs Windows: the service and its installation exist only there");
  }
  const std::filesystem::path programPath = platform::executablePath();
  const std::filesystem::path folder = programPath.parent_path();
  const std::string program = platform::pathToUtf8(programPath);
  // Whatever can stop setup is found before anything on this PC is changed.
  checkKeyFile(folder, apiKey);
  // Locked before anything is written into the folder or installed from it.
  // installFromLockedFolder below counts on this and does not lock again.
  if (Status locked = lockProgramFolder(platform::localFileAccess(), folder); !locked.ok()) {
    fatalf("[SETUP] %s", locked.message().c_str());
  }
  unblockDir();
  addFirewallRule(program);
  // The service goes first, since endOtherCopies ends processes by force and would cut off a sale
  // under way.
  stopServiceFirst();
  endOtherCopies();
  // A failed write is kept and told only at the end: the service is already stopped here, and
  // ending now would leave the register without it.
  Status keyInForce = apiKey.empty() ? Status::OK() : writeApiKey(folder, apiKey);
  // Comes after the write and runs without a new key too, so a key file from an earlier setup is
  // also restricted.
  protectKeyFile(folder);
  // Written before the tray is started below, so the new icon finds the current port.
  writeTrayPort(folder, config.port);
  (void)platform::deleteRegistryValue(platform::RegistryHive::kCurrentUser, platform::kRunKey, kOldAutostartValue);
  installFromLockedFolder();
  registerTrayAutostart(program);
  startTrayMonitor(program);
  // Told once the service and tray have been seen to; the fatal line takes the place of the
  // summary, so a missing key is not reported as a complete setup.
  if (!keyInForce.ok()) {
    fatalf("[SETUP] the service runs, but the new key is not in force: %s; run setup again",
           keyInForce.message().c_str());
  }
  logSummary(config.port);
}

}  // namespace velmo

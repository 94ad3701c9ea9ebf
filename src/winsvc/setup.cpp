#include "winsvc/setup.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>

#include "logging/logger.h"
#include "platform/config_env.h"
#include "platform/download_mark.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/registry.h"
#include "platform/service_query.h"
#include "platform/utf8_path.h"
#include "winsvc/command_text.h"
#include "winsvc/key_file.h"
#include "winsvc/service_commands.h"

namespace velmo {
namespace {

constexpr const char* kFirewallRule = "TORVA Velmo ZEL4 Sidecar";
constexpr const char* kProgramImage = "velmo-zel4-sidecar.exe";
// The per-user start of older installations; the tray now starts for every user.
constexpr const char* kOldAutostartValue = "DozarAdi4Sidecar";

std::string extensionOf(const std::filesystem::path& file) {
  const std::string name = platform::pathToUtf8(file.filename());
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string extension = name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// Every other copy of the program ends, the running service and tray icons
// included; the command interpreter reads the filter's quotes itself.
void endOtherCopies() {
  const std::string command = std::string("taskkill /im ") + kProgramImage + " /f /fi \"PID ne " +
                              std::to_string(platform::currentProcessId()) + "\"";
  (void)platform::runCommandText(command);
}

void writeApiKey(const std::filesystem::path& folder, const std::string& apiKey) {
  if (apiKey.find_first_of("\r\n") != std::string::npos) {
    logf("[SETUP] the key holds a line break; %s left as it was", platform::pathToUtf8(folder / ".env").c_str());
    return;
  }
  Result<std::filesystem::path> written = writeKeyFile(folder, apiKey);
  if (!written.ok()) {
    logf("[SETUP] could not write the key file: %s", written.status().message().c_str());
    return;
  }
  logf("Created: %s", platform::pathToUtf8(*written).c_str());
}

void registerTrayAutostart(const std::string& program) {
  Status set = platform::setRegistryText(platform::RegistryHive::kLocalMachine, platform::kRunKey,
                                         kTrayAutostartValue, "\"" + program + "\" tray");
  if (!set.ok()) {
    logf("[TRAY] could not register tray autostart: %s", set.message().c_str());
    return;
  }
  logf("[TRAY] tray icon starts at logon (HKLM Run → %s)", kTrayAutostartValue);
}

void startTrayMonitor(const std::string& program) {
  if (Status started = platform::startProcess(program, {"tray"}); !started.ok()) {
    logf("[TRAY] could not start tray icon: %s", started.message().c_str());
  }
}

void addFirewallRule(const std::string& program) {
  const std::string name = std::string("name=") + kFirewallRule;
  (void)platform::runProcess("netsh", {"advfirewall", "firewall", "delete", "rule", name});
  Result<platform::ProcessOutcome> added = platform::runProcess("netsh", firewallAddArguments(program));
  if (!added.ok() || added->exitCode != 0) {
    const std::string error = added.ok() ? exitStatusText(added->exitCode) : added.status().message();
    const std::string output = added.ok() ? trimmed(added->output) : "";
    logf("[FIREWALL] could not add rule %s (re-run setup.bat as Administrator once): %s — %s",
         quotedText(kFirewallRule).c_str(), error.c_str(), output.c_str());
    return;
  }
  logf("[FIREWALL] inbound allow rule %s installed for %s", quotedText(kFirewallRule).c_str(), program.c_str());
}

void logSummary() {
  logf("Setup complete!\n"
       "  Mode: Windows service (auto-start at boot, auto-restart on crash)\n"
       "  Tray: status icon at every logon — Start/Stop/Restart the service from the menu; \"Simgeyi Kapat\" leaves "
       "the service running\n"
       "  Status: services.msc → %s, or http://localhost:%d/api/health",
       kServiceName, envInt("SIDECAR_PORT", 9092));
}

}  // namespace

std::vector<std::string> firewallAddArguments(const std::string& program) {
  return {"advfirewall", "firewall",     "add",         "rule",       std::string("name=") + kFirewallRule,
          "dir=in",      "action=allow", "program=" + program, "enable=yes", "profile=any"};
}

bool clearsDownloadMark(const std::filesystem::path& file) {
  static const std::set<std::string> kinds = {".bat", ".cmd", ".dll", ".exe", ".ps1"};
  return kinds.count(extensionOf(file)) != 0;
}

void unblockFolder(const std::filesystem::path& folder,
                   const std::function<void(const std::filesystem::path&)>& removeMark) {
  std::error_code ec;
  auto options = std::filesystem::directory_options::skip_permission_denied;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, options, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    if (it->is_directory(typeError)) continue;
    if (clearsDownloadMark(it->path())) removeMark(it->path());
  }
}

void unblockDir() {
  const std::filesystem::path program = platform::executablePath();
  if (program.empty()) return;
  unblockFolder(program.parent_path(), [](const std::filesystem::path& file) {
    (void)platform::removeDownloadMark(file);
  });
}

void setupAutoStart(const std::string& apiKey) {
  if (!platform::hasWindowsServices()) {
    fatalf("[SERVICE] \"setup\" needs Windows: the service and its installation exist only there");
  }
  const std::filesystem::path programPath = platform::executablePath();
  const std::string program = platform::pathToUtf8(programPath);
  unblockDir();
  addFirewallRule(program);
  endOtherCopies();
  if (!apiKey.empty()) writeApiKey(programPath.parent_path(), apiKey);
  (void)platform::deleteRegistryValue(platform::RegistryHive::kCurrentUser, platform::kRunKey, kOldAutostartValue);
  installService();
  registerTrayAutostart(program);
  startTrayMonitor(program);
  logSummary();
}

}  // namespace velmo

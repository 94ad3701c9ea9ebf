#include "winsvc/installer_settings.h"

#include <string_view>

#include "config/config.h"
#include "logging/logger.h"
#include "platform/durable_file.h"
#include "platform/program_path.h"
#include "platform/utf8_path.h"
#include "winsvc/key_file.h"
#include "winsvc/tray_port_file.h"

namespace velmo {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool setsName(std::string_view line, const std::string& name) {
  if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) line.remove_prefix(kByteOrderMark.size());
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  line.remove_prefix(start);
  if (line.substr(0, name.size()) != name) return false;
  size_t equals = line.find_first_not_of(" \t", name.size());
  return equals != std::string_view::npos && line[equals] == '=';
}

bool isPort(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const int port = std::stoi(text);
  return port >= 1 && port <= 65535;
}

}  // namespace

InstallerSettings installerSettingsFrom(const std::vector<std::string>& args) {
  InstallerSettings settings;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--api-key") settings.apiKey = args[i + 1];
    if (args[i] == "--port") settings.port = args[i + 1];
  }
  return settings;
}

std::string textWithSetting(const std::optional<std::string>& existing, const std::string& name,
                            const std::string& value) {
  return textWithLine(existing, name + "=" + value, [&name](std::string_view line) { return setsName(line, name); });
}

Status checkInstallerSettings(const InstallerSettings& settings) {
  if (!settings.port.empty() && !isPort(settings.port)) {
    return Status::InvalidArgument("the port \"" + settings.port + "\" is not a whole number from 1 to 65535");
  }
  if (settings.apiKey.find_first_of("\r\n") != std::string::npos) {
    return Status::InvalidArgument("the key holds a line break");
  }
  return Status::OK();
}

Status writeInstallerSettings(const std::filesystem::path& folder, const InstallerSettings& settings) {
  if (Status checked = checkInstallerSettings(settings); !checked.ok()) return checked;
  const std::filesystem::path file = folder / ".env";
  if (!settings.port.empty()) {
    // The file may hold the key: written as the key file is, readable only
    // by administrators.
    Result<std::optional<std::string>> existing = readKeyFile(folder);
    if (!existing.ok()) return existing.status();
    Status written = platform::replaceFileDurably(file, textWithSetting(*existing, kPortSetting, settings.port),
                                                  platform::NewFileAccess::kAdministratorsOnly);
    if (!written.ok()) return written;
    if (Status tray = writeTrayPortFile(folder, std::stoi(settings.port)); !tray.ok()) return tray;
  }
  if (!settings.apiKey.empty()) {
    if (Result<std::filesystem::path> written = writeKeyFile(folder, settings.apiKey); !written.ok()) {
      return written.status();
    }
  }
  return Status::OK();
}

void configureFromInstaller(const std::vector<std::string>& args) {
  const InstallerSettings settings = installerSettingsFrom(args);
  const std::filesystem::path folder = platform::executablePath().parent_path();
  if (Status written = writeInstallerSettings(folder, settings); !written.ok()) {
    fatalf("[SETUP] %s left as it was: %s", platform::pathToUtf8(folder / ".env").c_str(), written.message().c_str());
  }
  std::string written;
  if (!settings.apiKey.empty()) written = std::string(kKeySetting) + " set";
  if (!settings.port.empty()) written += (written.empty() ? "" : ", ") + std::string(kPortSetting) + "=" + settings.port;
  if (!written.empty()) logf("[SETUP] %s: %s", platform::pathToUtf8(folder / ".env").c_str(), written.c_str());
}

}  // namespace velmo

/*
 * Takes the port and API key from the installer's arguments and stores them in the program's
 * folder. configureFromInstaller parses the arguments, has writeInstallerSettings check and write
 * them, and logs what was set. An empty field means the setting was not given, and its stored
 * value is not replaced.
 */
#include "winsvc/installer_settings.h"

#include "config/config.h"
#include "logging/logger.h"
#include "platform/durable_file.h"
#include "platform/program_path.h"
#include "platform/utf8_path.h"
#include "winsvc/key_file.h"
#include "winsvc/tray_port_file.h"

namespace velmo {
namespace {

// Written into the file as plain digits only.
bool isPort(const std::string& text) {
  // The digit test comes on top of portFromText, so a sign or a space around the number is refused
  // whatever that function accepts.
  return text.find_first_not_of("0123456789") == std::string::npos && portFromText(text).has_value();
}

}  // namespace

InstallerSettings installerSettingsFrom(const std::vector<std::string>& args) {
  InstallerSettings settings;
  // Stops one short of the end, so a name in last place without a value is ignored. When a name is
  // repeated, the last value wins.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--api-key") settings.apiKey = args[i + 1];
    if (args[i] == "--port") settings.port = args[i + 1];
  }
  return settings;
}

Status checkInstallerSettings(const InstallerSettings& settings) {
  if (!settings.port.empty() && !isPort(settings.port)) {
    return Status::InvalidArgument("the port \"" + settings.port + "\" is not a whole number from 1 to 65535");
  }
  if (!settings.apiKey.empty()) {
    if (Status usable = checkNewKey(settings.apiKey); !usable.ok()) return usable;
  }
  return Status::OK();
}

Status writeInstallerSettings(const std::filesystem::path& folder, const InstallerSettings& settings) {
  // Both settings are checked before the first write, so an unusable key does not leave a new port
  // behind.
  if (Status checked = checkInstallerSettings(settings); !checked.ok()) return checked;
  const std::filesystem::path file = keyFilePath(folder);
  if (!settings.port.empty()) {
    // The file may hold the key: written as the key file is, readable only
    // by administrators.
    Result<std::optional<std::string>> existing = readKeyFile(folder);
    if (!existing.ok()) return existing.status();
    Status written = platform::replaceFileDurably(file, textWithSetting(*existing, kPortSetting, settings.port),
                                                  platform::NewFileAccess::kAdministratorsOnly);
    if (!written.ok()) return written;
    // The dereference relies on the check at the top: a port that is not empty has already passed
    // portFromText.
    if (Status tray = writeTrayPortFile(folder, *portFromText(settings.port)); !tray.ok()) return tray;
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
  const std::string file = platform::pathToUtf8(keyFilePath(folder));
  if (Status written = writeInstallerSettings(folder, settings); !written.ok()) {
    fatalf("[SETUP] %s left as it was: %s", file.c_str(), written.message().c_str());
  }
  std::string written;
  // Only the fact that a key was set is logged, not the key itself. With both settings the text is
  // the key's name and " set", then a comma and the port, such as "=8080" after its name.
  if (!settings.apiKey.empty()) written.append(kKeySetting).append(" set");
  if (!settings.port.empty()) written += (written.empty() ? "" : ", ") + std::string(kPortSetting) + "=" + settings.port;
  if (!written.empty()) logf("[SETUP] %s: %s", file.c_str(), written.c_str());
}

}  // namespace velmo

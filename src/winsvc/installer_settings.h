#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "status.h"

namespace velmo {

// "configure --api-key <key> --port <port>": what an installer was given,
// written into the .env beside the program. An empty or missing value leaves
// its setting as the file has it; every other line of the file stays.
struct InstallerSettings {
  std::string apiKey;
  std::string port;
};

InstallerSettings installerSettingsFrom(const std::vector<std::string>& args);

// The .env text with NAME=value set: the first line that sets the name
// replaced (later ones dropped), or the line added at the end; every other
// line kept as it stands.
std::string textWithSetting(const std::optional<std::string>& existing, const std::string& name,
                            const std::string& value);

// Whether the settings may be written: a port that is not 1 to 65535 and a
// key with a line break are refused. An installer asks before it changes
// anything ("installer-check"), so a refused value fails it at once.
Status checkInstallerSettings(const InstallerSettings& settings);

// Writes the settings into the folder's .env; refuses what
// checkInstallerSettings refuses, changing nothing.
Status writeInstallerSettings(const std::filesystem::path& folder, const InstallerSettings& settings);

// The command itself: a refusal or a failed write is a fatal line, so an
// installer that runs it sees the failure in its exit status.
void configureFromInstaller(const std::vector<std::string>& args);

}  // namespace velmo

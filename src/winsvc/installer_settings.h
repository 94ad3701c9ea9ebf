#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "status.h"
#include "winsvc/key_file.h"  // textWithSetting, which writes them

namespace velmo {

// "configure --api-key <key> --port <port>": what an installer was given,
// written into the .env beside the program. An empty or missing value leaves
// its setting as the file has it; every other line of the file stays.
struct InstallerSettings {
  std::string apiKey;
  std::string port;
};

InstallerSettings installerSettingsFrom(const std::vector<std::string>& args);

// Whether the settings may be written: a port that is not 1 to 65535 and a
// key checkNewKey refuses (a line break, fewer than 16 characters). An
// installer asks before it changes anything ("installer-check"), so a refused
// value fails it at once.
Status checkInstallerSettings(const InstallerSettings& settings);

// Writes the settings into the folder's .env; refuses what
// checkInstallerSettings refuses, changing nothing.
Status writeInstallerSettings(const std::filesystem::path& folder, const InstallerSettings& settings);

// The command itself: a refusal or a failed write is a fatal line, so an
// installer that runs it sees the failure in its exit status.
void configureFromInstaller(const std::vector<std::string>& args);

}  // namespace velmo

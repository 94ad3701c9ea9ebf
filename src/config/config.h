#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/front_door_limits.h"
#include "config/pairing_settings.h"

namespace velmo {

// The name of the service's port setting, which setup and the installer
// also write (into .env and tray.env).
inline constexpr const char* kPortSetting = "SIDECAR_PORT";

// The folder beside the program that holds the pairing file unless
// SIDECAR_DB says otherwise.
inline constexpr const char* kDataFolderName = "data";

// A TCP port from its decimal text (optional sign, as every number setting):
// 1 to 65535, or none.
std::optional<int> portFromText(const std::string& text);

// The settings, read once at start-up from the environment (which the .env
// files and tray.env have filled) and passed down to whoever needs them:
// the server, setup and the tray.
struct Config {
  int port = 9092;               // SIDECAR_PORT
  // Why SIDECAR_PORT cannot be listened on (not a number, or outside 1 to
  // 65535); empty when it can. A server never starts with such a setting.
  std::string portRefusal;
  std::filesystem::path dbPath;  // SIDECAR_DB, by default data/sidecar.db beside the program
  std::string apiKey;            // VELMO_ZEL4_BRIDGE_API_KEY, else BRIDGE_API_KEY; empty: none
  std::string dllPath;           // VELMOEXT_DLL_PATH; empty: velmoext.dll beside the program
  PairingSettings pairing;       // APPLICATION_NO, LISTEN_PORT, LISTEN_ADDR
  FrontDoorLimits limits;
  // A line for each setting given but not taken. The configuration is read
  // before the log is open, so they wait for logIgnoredSettings.
  std::vector<std::string> ignoredSettings;
};

// programPath is the running program's file: a relative SIDECAR_DB is taken
// from the program's folder, not the current one.
Config readConfig(const std::filesystem::path& programPath);

// Writes the lines of the settings readConfig did not take.
void logIgnoredSettings(const Config& config);

// The pairing-file path alone, by the same rule.
std::filesystem::path pairingFilePath(const std::filesystem::path& programPath);

}  // namespace velmo

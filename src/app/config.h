#pragma once

#include <filesystem>
#include <string>

#include "app/http/front_door_limits.h"
#include "ecr/pairing_settings.h"

namespace velmo {

// The settings, read once at start-up from the environment (which the .env
// files have filled) and passed down to whoever needs them.
struct Config {
  int port = 9092;               // SIDECAR_PORT
  std::filesystem::path dbPath;  // SIDECAR_DB, by default data/sidecar.db beside the program
  std::string apiKey;            // VELMO_ZEL4_BRIDGE_API_KEY, else BRIDGE_API_KEY; empty: none
  std::string dllPath;           // VELMOEXT_DLL_PATH; empty: velmoext.dll beside the program
  PairingSettings pairing;       // APPLICATION_NO, LISTEN_PORT, LISTEN_ADDR
  FrontDoorLimits limits;
};

// programPath is the running program's file: a relative SIDECAR_DB is taken
// from the program's folder, not the current one.
Config readConfig(const std::filesystem::path& programPath);

// The pairing-file path alone, by the same rule.
std::filesystem::path pairingFilePath(const std::filesystem::path& programPath);

}  // namespace velmo

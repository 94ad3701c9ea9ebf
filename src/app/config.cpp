/*
 * Gathers the settings from environment variables, with a default for each. The .env files must be
 * loaded before readConfig runs, or their values are missed.
 */
#include "app/config.h"

#include "platform/config_env.h"

namespace velmo {
namespace {

std::string configuredApiKey() {
  std::string key = env("VELMO_ZEL4_BRIDGE_API_KEY", "");
  if (!key.empty()) return key;
  // Reached also when the first variable is set but empty.
  return env("BRIDGE_API_KEY", "");
}

}  // namespace

std::filesystem::path pairingFilePath(const std::filesystem::path& programPath) {
  std::filesystem::path path = env("SIDECAR_DB", (std::filesystem::path("data") / "sidecar.db").string());
  if (path.is_absolute()) return path;
  // With the program at /opt/velmo/bridge and no SIDECAR_DB, this gives
  // /opt/velmo/data/sidecar.db.
  return programPath.parent_path() / path;
}

Config readConfig(const std::filesystem::path& programPath) {
  Config config;
  config.port = envInt("SIDECAR_PORT", 9092);
  config.dbPath = pairingFilePath(programPath);
  config.apiKey = configuredApiKey();
  config.dllPath = env("VELMOEXT_DLL_PATH", "");
  config.pairing.applicationNo = static_cast<std::uint32_t>(envInt("APPLICATION_NO", 1));
  config.pairing.listenPort = envInt("LISTEN_PORT", 59000);
  config.pairing.listenAddr = env("LISTEN_ADDR", "");
  return config;
}

}  // namespace velmo

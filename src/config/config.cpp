/*
 * Turns environment variables into one Config value. readConfig gathers the settings through small
 * readers: a limit that is not positive falls back to its default, while a bad port or listen
 * address leaves a line of text in the Config. Nothing is logged while reading, so the environment
 * must be filled before readConfig, and the log opened before logIgnoredSettings.
 */
#include "config/config.h"

#include "config/listen_address.h"
#include "logging/client_text.h"
#include "logging/logger.h"
#include "platform/config_env.h"
#include "platform/utf8_path.h"

namespace velmo {
namespace {

std::string configuredApiKey() {
  // An empty first variable counts as unset, so the second one is read then too.
  std::string key = env("VELMO_ZEL4_BRIDGE_API_KEY", "");
  if (!key.empty()) return key;
  return env("BRIDGE_API_KEY", "");
}

// A limit is a positive number; anything else keeps the default.
int positiveSetting(const char* name, int fallback) {
  int value = envInt(name, fallback);
  return value > 0 ? value : fallback;
}

std::chrono::seconds secondsSetting(const char* name, std::chrono::seconds fallback) {
  // A SIDECAR_READ_TIMEOUT of 0 or -5 therefore gives the default of 10 seconds, not an endless or
  // expired wait.
  return std::chrono::seconds(positiveSetting(name, static_cast<int>(fallback.count())));
}

FrontDoorLimits readLimits() {
  FrontDoorLimits limits;
  // The fallbacks come from the freshly built limits, so the defaults stand in FrontDoorLimits
  // alone.
  limits.maxConnections = positiveSetting("SIDECAR_MAX_CONNECTIONS", limits.maxConnections);
  limits.readTimeout = secondsSetting("SIDECAR_READ_TIMEOUT", limits.readTimeout);
  limits.idleTimeout = secondsSetting("SIDECAR_IDLE_TIMEOUT", limits.idleTimeout);
  limits.writeTimeout = secondsSetting("SIDECAR_WRITE_TIMEOUT", limits.writeTimeout);
  limits.maxBodyBytes =
      static_cast<std::size_t>(positiveSetting("SIDECAR_MAX_BODY_BYTES", static_cast<int>(limits.maxBodyBytes)));
  return limits;
}

// An address the register could not dial is not passed on: the pairing then
// detects the PC's address as when none is set.
bool dialableListenAddr(const std::string& value) { return value.empty() || isDottedIPv4(value); }

std::string listenAddrIgnored(const std::string& value) {
  return formatText("[CONFIG] LISTEN_ADDR ignored: \"%s\" is not a dotted IPv4 address", clientText(value).c_str());
}

// Unset or empty: the default port.
void readPort(Config& config) {
  const std::string text = env(kPortSetting, "");
  if (text.empty()) return;
  if (std::optional<int> port = portFromText(text)) {
    config.port = *port;
    return;
  }
  // The port keeps its default of 9092 here, so a caller must look at portRefusal before it
  // listens.
  config.portRefusal = formatText("[CONFIG] %s \"%s\" is not a port number from 1 to 65535; not starting",
                                  kPortSetting, clientText(text).c_str());
}

}  // namespace

std::optional<int> portFromText(const std::string& text) {
  std::optional<std::int32_t> number = parseInt32(text);
  // The missing number is tested first, as reading an empty optional is undefined. "0" and "65536"
  // both parse but give none.
  if (!number || *number < 1 || *number > 65535) return std::nullopt;
  return *number;
}

std::filesystem::path pairingFilePath(const std::filesystem::path& programPath) {
  const std::string configured = env("SIDECAR_DB", "");
  std::filesystem::path path =
      configured.empty() ? std::filesystem::path(kDataFolderName) / "sidecar.db" : platform::pathFromUtf8(configured);
  if (path.is_absolute()) return path;
  // With the program at /opt/app/bridge, a setting of "x/y.db" gives /opt/app/x/y.db.
  return programPath.parent_path() / path;
}

Config readConfig(const std::filesystem::path& programPath) {
  Config config;
  readPort(config);
  config.dbPath = pairingFilePath(programPath);
  config.apiKey = configuredApiKey();
  config.dllPath = env("VELMOEXT_DLL_PATH", "");
  config.pairing.applicationNo = static_cast<std::uint32_t>(envInt("APPLICATION_NO", 1));
  config.pairing.listenPort = envInt("LISTEN_PORT", 59000);
  const std::string listenAddr = env("LISTEN_ADDR", "");
  if (dialableListenAddr(listenAddr)) {
    config.pairing.listenAddr = listenAddr;
  } else {
    config.ignoredSettings.push_back(listenAddrIgnored(listenAddr));
  }
  config.limits = readLimits();
  return config;
}

void logIgnoredSettings(const Config& config) {
  // The line goes in as an argument, not as the format, because it quotes a setting's text and a
  // percent sign there would be taken as a directive.
  for (const std::string& line : config.ignoredSettings) logf("%s", line.c_str());
}

}  // namespace velmo

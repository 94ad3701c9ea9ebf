/*
 * Builds the object the routes share, reading key, application number and listen port from the
 * environment once, at construction.
 */
#include "ecr/handler.h"

#include "platform/config_env.h"

namespace velmo {

std::string configuredApiKey() {
  std::string key = env("VELMO_ZEL4_BRIDGE_API_KEY", "");
  // A variable set to empty counts as unset.
  if (!key.empty()) return key;
  return env("BRIDGE_API_KEY", "");
}

Handler::Handler(Store& pairStore, VelmoExt& binding, int httpPort, Clock& waitClock)
    : store(pairStore),
      ecr(binding),
      clock(waitClock),
      port(httpPort),
      apiKey(configuredApiKey()),
      applicationNo(static_cast<std::uint32_t>(envInt("APPLICATION_NO", 1))),
      listenPort(envInt("LISTEN_PORT", 59000)) {}

}  // namespace velmo

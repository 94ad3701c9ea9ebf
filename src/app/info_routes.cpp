/*
 * Answers the health and version queries from the driver library's load state and the stored
 * pairing. Both call loadDriver on each request, and writeJSON sends the object they build.
 */
#include "app/info_routes.h"

#include <httplib.h>

#include "app/http/http_reply.h"
#include "version.h"

namespace velmo {

nlohmann::ordered_json health(EcrConnection& connection, Pairing& pairing) {
  const DriverInfo driver = connection.loadDriver();
  std::optional<EcrPair> stored = pairing.stored();

  nlohmann::ordered_json reply;
  reply["status"] = "ok";
  // A record may exist with Paired false: paired is then false while serial still shows the stored
  // number.
  reply["paired"] = stored && stored->Paired;
  reply["serial"] = stored ? stored->SerialNumber : std::string();
  reply["dll_loaded"] = driver.loaded;
  reply["dll_version"] = driver.version;
  reply["dll_path"] = driver.path;
  return reply;
}

void handleHealth(EcrConnection& connection, Pairing& pairing, httplib::Response& answer) {
  writeJSON(answer, 200, health(connection, pairing));
}

void handleVersion(EcrConnection& connection, httplib::Response& answer) {
  nlohmann::ordered_json reply;
  reply["sidecar"] = kVersion;
  reply["dll"] = connection.loadDriver().version;
  writeJSON(answer, 200, reply);
}

}  // namespace velmo

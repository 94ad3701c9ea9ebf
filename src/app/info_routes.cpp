#include <httplib.h>

#include "app/handler.h"
#include "app/http/http_reply.h"
#include "app/log_routes.h"
#include "version.h"

namespace velmo {

// Both info routes double as a retry point for loading the driver library, so
// a library put in place after start-up is picked up without a restart.

nlohmann::ordered_json Handler::health() {
  (void)ecr_.Load();
  std::optional<EcrPair> stored = storedRecord(store_);

  nlohmann::ordered_json reply;
  reply["status"] = "ok";
  reply["paired"] = stored && stored->Paired;
  reply["serial"] = stored ? stored->SerialNumber : std::string();
  reply["dll_loaded"] = ecr_.Loaded();
  reply["dll_version"] = ecr_.Version();
  reply["dll_path"] = ecr_.DLLPath();
  return reply;
}

void Handler::handleHealth(const Req&, Res& w) {
  writeJSON(w, 200, health());
}

void Handler::handleVersion(const Req&, Res& w) {
  (void)ecr_.Load();
  nlohmann::ordered_json reply;
  reply["sidecar"] = kVersion;
  reply["dll"] = ecr_.Version();
  writeJSON(w, 200, reply);
}

void Handler::handleLogPage(const Req& r, Res& w) { velmo::handleLogPage(r, w); }

void Handler::handleLogStream(const Req& r, Res& w) { handleLogSSE(r, w, clock_); }

}  // namespace velmo

#include <httplib.h>

#include "ecr/handler.h"
#include "ecr/http_reply.h"
#include "version.h"

namespace velmo {

// Both info routes double as a retry point for loading the driver library, so
// a library put in place after start-up is picked up without a restart.

nlohmann::ordered_json Handler::health() {
  ecr.Load();
  PairRead stored = store.GetPair();
  const bool hasPair = !stored.error && stored.pair.has_value();

  nlohmann::ordered_json reply;
  reply["status"] = "ok";
  reply["paired"] = hasPair && stored.pair->Paired;
  reply["serial"] = hasPair ? stored.pair->SerialNumber : std::string();
  reply["dll_loaded"] = ecr.Loaded();
  reply["dll_version"] = ecr.Version();
  reply["dll_path"] = ecr.DLLPath();
  return reply;
}

void Handler::handleHealth(const Req& r, Res& w) {
  if (!requireMethod(r, w, "GET")) return;
  writeJSON(w, 200, health());
}

void Handler::handleVersion(const Req& r, Res& w) {
  if (!requireMethod(r, w, "GET")) return;
  ecr.Load();
  nlohmann::ordered_json reply;
  reply["sidecar"] = kVersion;
  reply["dll"] = ecr.Version();
  writeJSON(w, 200, reply);
}

}  // namespace velmo

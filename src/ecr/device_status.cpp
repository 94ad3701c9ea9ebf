#include <string>

#include <httplib.h>

#include "ecr/handler.h"
#include "ecr/http_reply.h"

// The read-only status routes. They take no lock: each makes single driver
// calls, which the call thread serialises with a running sale's steps.
// Reply keys are written in alphabetical order.

namespace velmo {
namespace {

constexpr std::uint32_t kEchoStateTimeoutMs = 1000;
constexpr std::uint32_t kStatusTimeoutMs = 2000;
constexpr std::uint32_t kPaperTimeoutMs = 3000;

std::string echoStatus(const EcrSaleStateResult& state) {
  if (state.result == VelmoNoError) return std::to_string(state.ecrState);
  if (isConnectionError(state.result)) return "disconnected";
  return "unknown";
}

}  // namespace

// Reports the stored pairing, not a live connection: "connected" is the
// stored flag, and an unpaired sidecar does not ask the register at all.
void Handler::handleEcho(const Req& r, Res& w) {
  if (!requireMethod(r, w, "GET")) return;
  PairRead read = store.GetPair();
  bool paired = read.pair && read.pair->Paired;

  std::string status = "unknown";
  std::uint32_t zNo = 0;
  if (paired) {
    status = echoStatus(ecr.EcrSaleState(kEchoStateTimeoutMs));
    U32Result z = ecr.CurrentZ(kStatusTimeoutMs);
    if (z.result == VelmoNoError) zNo = z.value;
  }

  nlohmann::ordered_json body;
  body["connected"] = paired;
  body["status"] = status;
  body["z_no"] = zNo;
  writeJSON(w, 200, body);
}

// The states are shown as the driver left them, also when the call failed.
void Handler::handleState(const Req& r, Res& w) {
  if (!requireMethod(r, w, "GET")) return;
  EcrSaleStateResult state = ecr.EcrSaleState(kStatusTimeoutMs);
  KeyBlockingResult keys = ecr.EcrKeyBlockingStatus(kStatusTimeoutMs);

  nlohmann::ordered_json body;
  body["ecr_state"] = state.ecrState;
  body["error"] = static_cast<std::int32_t>(state.result);
  body["key_blocked"] = keys.result == VelmoNoError && keys.blocked;
  body["sale_state"] = state.saleState;
  writeJSON(w, 200, body);
}

void Handler::handleSections(const Req& r, Res& w) {
  if (!requireMethod(r, w, "GET")) return;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SecOut& section : sections()) list.push_back(section.toJson());

  nlohmann::ordered_json body;
  body["sections"] = std::move(list);
  writeJSON(w, 200, body);
}

nlohmann::ordered_json Handler::paperStatus() {
  VelmoExtError result = ecr.CheckPrinterPaper(kPaperTimeoutMs);
  nlohmann::ordered_json body;
  body["code"] = "OK";
  body["paper"] = result == VelmoNoError;
  return body;
}

void Handler::handlePaperStatus(const Req& r, Res& w) {
  if (!requireMethod(r, w, "GET")) return;
  writeJSON(w, 200, paperStatus());
}

}  // namespace velmo

#include <mutex>

#include <httplib.h>

#include "ecr/handler.h"
#include "ecr/http_reply.h"
#include "logging/logger.h"

namespace velmo {
namespace {

constexpr std::uint32_t kCancelTimeoutMs = 5000;

}  // namespace

// Cancels whatever sale the register holds open. Under the sale lock, so a
// cancellation posted during a running sale waits for that sale's answer
// and cannot cut into it. The body is never read. A failure is only
// reported: nothing is reconnected here.
void Handler::handleCancelSale(const Req& r, Res& w) {
  if (!requireMethod(r, w, "POST")) return;
  std::lock_guard sale(saleMu);

  if (auto failure = ensureReady()) {
    writeJSON(w, 502, failure->toJson());
    return;
  }
  VelmoExtError result = ecr.CancelSale(kCancelTimeoutMs);
  if (result != VelmoNoError) {
    writeJSON(w, 502, saleResultFromVelmoErr(ecr, result, "cancel_sale").toJson());
    return;
  }

  logf("[CANCEL] sale cancelled");
  nlohmann::ordered_json body;
  body["success"] = true;
  writeJSON(w, 200, body);
}

}  // namespace velmo

#include <mutex>

#include <httplib.h>

#include "ecr/handler.h"
#include "ecr/http_reply.h"

namespace velmo {

// A report prints on the register, so it must not interleave with a sale,
// a pairing or a diagnostic run: it holds the sale lock throughout. It does
// not reconnect; a register that is away is reported as such.
void Handler::report(const Req& r, Res& w, VelmoExtError (VelmoExt::*run)(), const std::string& name) {
  if (!requireMethod(r, w, "POST")) return;
  std::lock_guard sale(saleMu);

  if (auto failure = ensureReady()) {
    writeJSON(w, 502, failure->toJson());
    return;
  }
  VelmoExtError result = (ecr.*run)();
  if (result != VelmoNoError) {
    writeJSON(w, 502, saleResultFromVelmoErr(ecr, result, name).toJson());
    return;
  }

  nlohmann::ordered_json body;
  body["report"] = name;
  body["success"] = true;
  writeJSON(w, 200, body);
}

void Handler::handleXReport(const Req& r, Res& w) { report(r, w, &VelmoExt::XReport, "x-report"); }

void Handler::handleZReport(const Req& r, Res& w) { report(r, w, &VelmoExt::ZReport, "z-report"); }

}  // namespace velmo

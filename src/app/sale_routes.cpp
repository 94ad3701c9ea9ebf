#include <httplib.h>

#include "app/handler.h"
#include "app/http_reply.h"
#include "app/replies.h"
#include "sale/sale_request.h"

namespace velmo {

void Handler::handleSale(const Req& r, Res& w) {
  if (!requireMethod(r, w, "POST")) return;
  // The server has read the whole body before the handler runs; a body it
  // could not read never gets here.
  Result<SaleRequest> decoded = decodeSaleRequest(r.body);
  if (!decoded.ok()) {
    jsonError(w, "invalid sale request: " + decoded.status().message(), 400);
    return;
  }
  SaleResult result = saleEngine_.sell(*decoded);
  writeJSON(w, result.Success ? 200 : 502, toJson(result));
}

// The body is never read.
void Handler::handleCancelSale(const Req& r, Res& w) {
  if (!requireMethod(r, w, "POST")) return;
  if (auto failure = saleEngine_.cancelSale()) {
    writeJSON(w, 502, toJson(*failure));
    return;
  }
  nlohmann::ordered_json body;
  body["success"] = true;
  writeJSON(w, 200, body);
}

}  // namespace velmo

#include <httplib.h>

#include "app/front_door.h"
#include "app/handler.h"
#include "app/http_reply.h"
#include "app/replies.h"
#include "sale/sale_request.h"

namespace velmo {

void Handler::handleSale(const Req& r, Res& w) {
  // The server has read the whole body before the handler runs; a body it
  // could not read never gets here.
  Result<SaleRequest> decoded = decodeSaleRequest(r.body);
  if (!decoded.ok()) {
    jsonError(w, "invalid sale request: " + decoded.status().message(), 400);
    return;
  }
  // A sale may wait minutes for the one before it; a client that gave up
  // meanwhile must not get a receipt printed that nobody records.
  ConnectionStream* connection = FrontDoor::currentConnection();
  auto clientWaiting = [connection] { return connection == nullptr || connection->peerConnected(); };
  SaleResult result = saleEngine_.sell(*decoded, clientWaiting);
  writeJSON(w, result.Success ? 200 : 502, toJson(result));
}

// The body is never read.
void Handler::handleCancelSale(const Req&, Res& w) {
  if (auto failure = saleEngine_.cancelSale()) {
    writeJSON(w, 502, toJson(*failure));
    return;
  }
  nlohmann::ordered_json body;
  body["success"] = true;
  writeJSON(w, 200, body);
}

}  // namespace velmo

#include <httplib.h>

#include <optional>

#include "app/front_door.h"
#include "app/handler.h"
#include "app/http_reply.h"
#include "app/replies.h"
#include "sale/sale_request.h"

namespace velmo {
namespace {

// Opt-in safe retries, after the IETF Idempotency-Key request header.
constexpr const char* kKeyHeader = "Idempotency-Key";
constexpr std::size_t kMaxKeyBytes = 255;

// The key, none when the request has none, or the text of a 400.
struct KeyHeader {
  std::optional<std::string> key;
  std::string refusal;
};

KeyHeader keyOf(const Req& r) {
  if (!r.has_header(kKeyHeader)) return {};
  if (r.get_header_value_count(kKeyHeader) > 1) return {std::nullopt, "more than one Idempotency-Key header"};
  std::string key = r.get_header_value(kKeyHeader);
  if (key.empty() || key.size() > kMaxKeyBytes) return {std::nullopt, "Idempotency-Key must be 1 to 255 bytes"};
  return {std::move(key), {}};
}

}  // namespace

void Handler::handleSale(const Req& r, Res& w) {
  KeyHeader header = keyOf(r);
  if (!header.refusal.empty()) {
    jsonError(w, header.refusal, 400);
    return;
  }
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
  if (header.key) {
    sellKeyed(*header.key, r, *decoded, clientWaiting, w);
    return;
  }
  SaleResult result = saleEngine_.sell(*decoded, clientWaiting);
  writeJSON(w, saleStatus(result), toJson(result));
}

void Handler::sellKeyed(const std::string& key, const Req& r, const SaleRequest& sale,
                        const SaleEngine::ClientWaiting& clientWaiting, Res& w) {
  Result<std::string> request = canonicalSaleRequest(r.body);
  if (!request.ok()) {
    jsonError(w, "invalid sale request: " + request.status().message(), 400);
    return;
  }
  KeyedAnswer answer = keyedSales_.sell(key, *request, sale, clientWaiting);
  switch (answer.kind) {
    case KeyedAnswer::Kind::Answered:
      writeJSONText(w, answer.answer.Status, answer.answer.Body);
      return;
    case KeyedAnswer::Kind::Replayed:
      writeJSONText(w, answer.answer.Status, answer.answer.Body);
      w.set_header("Idempotent-Replayed", "true");
      return;
    case KeyedAnswer::Kind::InProgress:
      jsonError(w, "a sale with this Idempotency-Key is in progress", 409);
      return;
    case KeyedAnswer::Kind::DifferentRequest:
      jsonError(w, "Idempotency-Key reused with a different request", 422);
      return;
    case KeyedAnswer::Kind::Unavailable:
      jsonError(w, "sale record unavailable: " + answer.error, 503);
      return;
  }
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

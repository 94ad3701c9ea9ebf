#include <httplib.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "app/http/front_door.h"
#include "app/handler.h"
#include "app/http/http_reply.h"
#include "app/replies.h"
#include "app/http/request_origin.h"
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

// The key fields exactly as the client sent them. The library's copies are
// percent-decoded: "k%31" would replay the sale of "k1", and "%0d%0a" would
// put a line break into a key. A handler run without a connection has only
// the library's copies.
std::vector<std::string> sentKeys(const Req& r) {
  if (ConnectionStream* connection = FrontDoor::currentConnection()) {
    return rawFieldValues(connection->rawHead(), kKeyHeader);
  }
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < r.get_header_value_count(kKeyHeader); ++i) {
    keys.emplace_back(r.get_header_value(kKeyHeader, "", i));
  }
  return keys;
}

bool isVisibleAscii(const std::string& key) {
  return std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
}

KeyHeader keyOf(const Req& r) {
  const std::vector<std::string> keys = sentKeys(r);
  const std::size_t parsed = r.get_header_value_count(kKeyHeader);
  if (keys.empty() && parsed == 0) return {};
  // The head as sent is kept only up to its record limit, and a line the
  // library skipped is still in it: a key that cannot be read as sent must
  // not sell as another or as none.
  if (keys.size() != parsed) return {std::nullopt, "Idempotency-Key could not be read as it was sent"};
  if (keys.size() > 1) return {std::nullopt, "more than one Idempotency-Key header"};
  const std::string& key = keys.front();
  if (key.empty() || key.size() > kMaxKeyBytes) return {std::nullopt, "Idempotency-Key must be 1 to 255 bytes"};
  if (!isVisibleAscii(key)) {
    return {std::nullopt, "Idempotency-Key may hold only visible ASCII characters (0x21 to 0x7E)"};
  }
  return {key, {}};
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

#include "app/sale_routes.h"

#include <httplib.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "app/http/http_reply.h"
#include "app/replies.h"
#include "sale/sale_answer.h"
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

bool isVisibleAscii(const std::string& key) {
  return std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
}

// The key as the client sent it: a key that reads as another once
// percent-decoded must not replay that other key's sale.
KeyHeader keyOf(const ClientRequest& request) {
  const std::vector<std::string> keys = request.sentValues(kKeyHeader);
  const std::size_t parsed = request.parsedCount(kKeyHeader);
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

void refuseBody(httplib::Response& answer, const Status& why) {
  jsonError(answer, "invalid sale request: " + why.message(), 400);
}

// The one form a sale's result goes out in, with a key or without.
void writeSale(httplib::Response& answer, const SaleResult& result) {
  RecordedAnswer rendered = saleAnswer(result);
  writeJSONText(answer, rendered.Status, std::move(rendered.Body));
}

void writeKeyed(httplib::Response& answer, KeyedAnswer keyed) {
  switch (keyed.kind) {
    case KeyedAnswer::Kind::Sold:
      writeSale(answer, keyed.result);
      return;
    case KeyedAnswer::Kind::Settled:
    case KeyedAnswer::Kind::Replayed:
      writeJSONText(answer, keyed.answer.Status, std::move(keyed.answer.Body));
      if (keyed.kind == KeyedAnswer::Kind::Replayed) answer.set_header("Idempotent-Replayed", "true");
      return;
    case KeyedAnswer::Kind::InProgress:
      jsonError(answer, "a sale with this Idempotency-Key is in progress", 409);
      return;
    case KeyedAnswer::Kind::DifferentRequest:
      jsonError(answer, "Idempotency-Key reused with a different request", 422);
      return;
    case KeyedAnswer::Kind::Unavailable:
      jsonError(answer, "sale record unavailable: " + keyed.error, 503);
      return;
  }
}

}  // namespace

void handleSale(SaleEngine& engine, KeyedSales& keyedSales, const ClientRequest& request, httplib::Response& answer) {
  KeyHeader header = keyOf(request);
  if (!header.refusal.empty()) {
    jsonError(answer, header.refusal, 400);
    return;
  }
  // The server has read the whole body before the handler runs; a body it
  // could not read never gets here. A sale may wait minutes for the one
  // before it; a client that gave up meanwhile must not get a receipt printed
  // that nobody records.
  if (!header.key) {
    Result<SaleRequest> decoded = decodeSaleRequest(request.body());
    if (!decoded.ok()) {
      refuseBody(answer, decoded.status());
      return;
    }
    writeSale(answer, engine.sell(*decoded, request.clientWaiting()));
    return;
  }
  Result<DecodedSale> decoded = decodeKeyedSaleRequest(request.body());
  if (!decoded.ok()) {
    refuseBody(answer, decoded.status());
    return;
  }
  writeKeyed(answer, keyedSales.sell(*header.key, decoded->canonical, decoded->sale, request.clientWaiting()));
}

void handleCancelSale(SaleEngine& engine, httplib::Response& answer) {
  if (auto failure = engine.cancelSale()) {
    writeJSON(answer, 502, toJson(*failure));
    return;
  }
  nlohmann::ordered_json body;
  body["success"] = true;
  writeJSON(answer, 200, body);
}

}  // namespace velmo

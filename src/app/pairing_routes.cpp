/*
 * Serves pairing, unpairing and the pairing status over HTTP. A pair request is decoded and
 * checked step by step, each refusal answering 400, before Pairing is asked to act. A pair or
 * unpair that fails there answers 502 with the result as JSON.
 */
#include "app/pairing_routes.h"

#include <httplib.h>

#include "app/http/http_reply.h"
#include "app/replies.h"
#include "json/json_fields.h"
#include "json/json_nesting.h"

namespace velmo {
namespace {

// The body of /api/pair: one JSON object of the expected member types, or
// null for an empty request.
Result<PairRequest> decodePairRequest(const std::string& body) {
  // Judged on the raw text, before the parser builds a value from it.
  if (Status nesting = checkJsonNesting(body); !nesting.ok()) return nesting;
  nlohmann::ordered_json json;
  try {
    json = nlohmann::ordered_json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    // Malformed text, an empty body included, becomes a status here, so the caller answers 400
    // instead of an exception leaving the handler.
    return Status::InvalidArgument(e.what());
  }
  PairRequest request;
  if (json.is_null()) return request;
  if (!json.is_object()) return Status::InvalidArgument("the body must be a JSON object");
  // The first member that fails to read ends the decoding, so a client hears of one problem at a
  // time.
  if (Status read = jsonfield::readInt(json, "application_no", request.ApplicationNo); !read.ok()) return read;
  if (Status read = jsonfield::readText(json, "serial", request.Serial); !read.ok()) return read;
  if (Status read = jsonfield::readText(json, "listen_addr", request.ListenAddr); !read.ok()) return read;
  if (Status read = jsonfield::readInt(json, "listen_port", request.ListenPort); !read.ok()) return read;
  return request;
}

}  // namespace

void handlePair(Pairing& pairing, const ClientRequest& request, httplib::Response& answer) {
  Result<PairRequest> decoded = decodePairRequest(request.body());
  if (!decoded.ok()) {
    jsonError(answer, "invalid request body: " + decoded.status().message(), 400);
    return;
  }
  const PairRequest& wanted = *decoded;
  // Tested before checkPairRequest so that an empty serial gets this message with its example.
  if (wanted.Serial.empty()) {
    jsonError(answer, "serial is required — pass the ECR serial (e.g. T40012345678) in the request", 400);
    return;
  }
  if (Status checked = checkPairRequest(wanted); !checked.ok()) {
    jsonError(answer, checked.message(), 400);
    return;
  }
  PairResult result = pairing.pair(wanted);
  writeJSON(answer, result.Success ? 200 : 502, toJson(result));
}

void handleUnpair(Pairing& pairing, httplib::Response& answer) {
  PairResult result = pairing.unpair();
  writeJSON(answer, result.Success ? 200 : 502, toJson(result));
}

void handlePairStatus(Pairing& pairing, httplib::Response& answer) {
  writeJSON(answer, 200, toJson(pairing.pairStatus()));
}

}  // namespace velmo

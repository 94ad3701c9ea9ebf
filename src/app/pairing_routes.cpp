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
Status decodePairRequest(const std::string& body, PairRequest& request) {
  if (Status nesting = checkJsonNesting(body); !nesting.ok()) return nesting;
  nlohmann::ordered_json json;
  try {
    json = nlohmann::ordered_json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return Status::InvalidArgument(e.what());
  }
  if (json.is_null()) return Status::OK();
  if (!json.is_object()) return Status::InvalidArgument("the body must be a JSON object");
  if (Status read = jsonfield::readInt(json, "application_no", request.ApplicationNo); !read.ok()) return read;
  if (Status read = jsonfield::readText(json, "serial", request.Serial); !read.ok()) return read;
  if (Status read = jsonfield::readText(json, "listen_addr", request.ListenAddr); !read.ok()) return read;
  return jsonfield::readInt(json, "listen_port", request.ListenPort);
}

}  // namespace

void handlePair(Pairing& pairing, const ClientRequest& request, httplib::Response& answer) {
  PairRequest wanted;
  if (Status decoded = decodePairRequest(request.body(), wanted); !decoded.ok()) {
    jsonError(answer, "invalid request body: " + decoded.message(), 400);
    return;
  }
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

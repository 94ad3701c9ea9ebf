#include <httplib.h>

#include "app/handler.h"
#include "app/http/http_reply.h"
#include "app/replies.h"
#include "json/json_fields.h"
#include "json/json_nesting.h"

namespace velmo {
namespace {

// The body of /api/pair: one JSON object of the expected member types, or
// null for an empty request.
Status decodePairRequest(const std::string& body, PairRequest& req) {
  if (Status nesting = checkJsonNesting(body); !nesting.ok()) return nesting;
  nlohmann::ordered_json json;
  try {
    json = nlohmann::ordered_json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return Status::InvalidArgument(e.what());
  }
  if (json.is_null()) return Status::OK();
  if (!json.is_object()) return Status::InvalidArgument("the body must be a JSON object");
  if (Status read = jsonfield::readInt(json, "application_no", req.ApplicationNo); !read.ok()) return read;
  if (Status read = jsonfield::readText(json, "serial", req.Serial); !read.ok()) return read;
  if (Status read = jsonfield::readText(json, "listen_addr", req.ListenAddr); !read.ok()) return read;
  return jsonfield::readInt(json, "listen_port", req.ListenPort);
}

}  // namespace

void Handler::handlePair(const Req& r, Res& w) {
  PairRequest req;
  if (Status decoded = decodePairRequest(r.body, req); !decoded.ok()) {
    jsonError(w, "invalid request body: " + decoded.message(), 400);
    return;
  }
  if (req.Serial.empty()) {
    jsonError(w, "serial is required — pass the ECR serial (e.g. T40012345678) in the request", 400);
    return;
  }
  if (Status checked = checkPairRequest(req); !checked.ok()) {
    jsonError(w, checked.message(), 400);
    return;
  }
  PairResult result = pairing_.pair(req);
  writeJSON(w, result.Success ? 200 : 502, toJson(result));
}

void Handler::handleUnpair(const Req&, Res& w) {
  PairResult result = pairing_.unpair();
  writeJSON(w, result.Success ? 200 : 502, toJson(result));
}

void Handler::handlePairStatus(const Req&, Res& w) {
  writeJSON(w, 200, toJson(pairing_.pairStatus()));
}

}  // namespace velmo

/*
 * Turns JSON values into complete HTTP answers: the public functions serialize, and the private
 * send adds the line break, status and content type.
 */
#include "app/http_reply.h"

#include <httplib.h>

namespace velmo {
namespace {

void send(httplib::Response& w, int status, std::string body) {
  body.push_back('\n');
  w.status = status;
  w.set_content(std::move(body), "application/json");
}

}  // namespace

void writeJSON(httplib::Response& w, int status, const nlohmann::ordered_json& value) {
  // Bytes that are not valid UTF-8 become U+FFFD; under the default strict handler dump would
  // throw.
  send(w, status, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void writeJSON(httplib::Response& w, int status, const nlohmann::json& value) {
  send(w, status, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void jsonError(httplib::Response& w, const std::string& message, int status) {
  nlohmann::ordered_json body;
  body["error"] = message;
  writeJSON(w, status, body);
}

}  // namespace velmo

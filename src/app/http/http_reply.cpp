#include "app/http/http_reply.h"

#include <httplib.h>

namespace velmo {
namespace {

void send(httplib::Response& w, int status, std::string body) {
  w.status = status;
  w.set_content(std::move(body), "application/json");
}

}  // namespace

std::string jsonBody(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void writeJSON(httplib::Response& w, int status, const nlohmann::ordered_json& value) {
  send(w, status, jsonBody(value));
}

void writeJSON(httplib::Response& w, int status, const nlohmann::json& value) {
  send(w, status, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void writeJSONText(httplib::Response& w, int status, std::string body) { send(w, status, std::move(body)); }

void jsonError(httplib::Response& w, const std::string& message, int status) {
  nlohmann::ordered_json body;
  body["error"] = message;
  writeJSON(w, status, body);
}

}  // namespace velmo

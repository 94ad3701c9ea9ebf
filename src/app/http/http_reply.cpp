/*
 * Fills an answer with a status and a JSON body; all the writers end in send, which sets the
 * application/json type, and jsonError goes through writeJSON.
 */
#include "app/http/http_reply.h"

#include <httplib.h>

namespace velmo {
namespace {

void send(httplib::Response& answer, int status, std::string body) {
  answer.status = status;
  answer.set_content(std::move(body), "application/json");
}

}  // namespace

std::string jsonBody(const nlohmann::ordered_json& value) {
  // Indent -1 keeps the dump on one line; the replace handler turns invalid UTF-8 into U+FFFD,
  // where the default would throw in the middle of an answer.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void writeJSON(httplib::Response& answer, int status, const nlohmann::ordered_json& value) {
  send(answer, status, jsonBody(value));
}

void writeJSON(httplib::Response& answer, int status, const nlohmann::json& value) {
  send(answer, status, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void writeJSONText(httplib::Response& answer, int status, std::string body) { send(answer, status, std::move(body)); }

void jsonError(httplib::Response& answer, const std::string& message, int status) {
  nlohmann::ordered_json body;
  body["error"] = message;
  writeJSON(answer, status, body);
}

}  // namespace velmo

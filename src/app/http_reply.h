#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace velmo {

// Sends value as compact JSON and a line break, with Content-Type
// application/json and the given status.
void writeJSON(httplib::Response& w, int status, const nlohmann::ordered_json& value);
void writeJSON(httplib::Response& w, int status, const nlohmann::json& value);

// Sends {"error": message} with the given status.
void jsonError(httplib::Response& w, const std::string& message, int status);

// True when the request uses the route's one method; otherwise answers 405
// {"error":"method not allowed"} and returns false.
bool requireMethod(const httplib::Request& r, httplib::Response& w, const char* method);

}  // namespace velmo

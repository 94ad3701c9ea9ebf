#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace velmo {

// The body writeJSON sends for value.
std::string jsonBody(const nlohmann::ordered_json& value);

// Sends a body made by jsonBody earlier, as it was.
void writeJSONText(httplib::Response& answer, int status, std::string body);

// Sends value as compact JSON and a line break, with Content-Type
// application/json and the given status.
void writeJSON(httplib::Response& answer, int status, const nlohmann::ordered_json& value);
void writeJSON(httplib::Response& answer, int status, const nlohmann::json& value);

// Sends {"error": message} with the given status.
void jsonError(httplib::Response& answer, const std::string& message, int status);

}  // namespace velmo

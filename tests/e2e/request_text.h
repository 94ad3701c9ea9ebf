#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmo::testing {

// A request head: the request line, the header lines given, the blank line.
inline std::string head(const std::string& requestLine, const std::vector<std::string>& headers) {
  std::string text = requestLine + " HTTP/1.1\r\n";
  for (const auto& h : headers) text += h + "\r\n";
  return text + "\r\n";
}

// The "error" text of a JSON error body; the whole body, marked, when it is not one.
inline std::string errorText(const std::string& body) {
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("error") || !parsed["error"].is_string()) return "not an error: " + body;
  return parsed["error"].get<std::string>();
}

}  // namespace velmo::testing

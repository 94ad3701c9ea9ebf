#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "status.h"

namespace velmo::jsonfield {

// Readers of one member of a decoded JSON object into a typed field. A member
// that is absent or null leaves the field as it is; one of the wrong type, or
// a number that does not fit, is an InvalidArgument naming the member. Keys the
// caller never asks for are thereby ignored.

// InvalidArgument "\"<key>\" <rule>".
Status memberFault(const char* key, const std::string& rule);

inline Status readText(const nlohmann::ordered_json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return Status::OK();
  if (!it->is_string()) return memberFault(key, "must be a string");
  out = it->get<std::string>();
  return Status::OK();
}

inline Status readBool(const nlohmann::ordered_json& object, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return Status::OK();
  if (!it->is_boolean()) return memberFault(key, "must be true or false");
  out = it->get<bool>();
  return Status::OK();
}

// Whole numbers only: 1.5 and 1.0 alike are refused, as is anything outside
// the field's range (no silent wrap-around of a negative into unsigned).
template <typename Int>
Status readInt(const nlohmann::ordered_json& object, const char* key, Int& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return Status::OK();
  const Status bad = memberFault(key, "must be a whole number from " + std::to_string(std::numeric_limits<Int>::min()) +
                                          " to " + std::to_string(std::numeric_limits<Int>::max()));
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value > max) return bad;
    out = static_cast<Int>(value);
    return Status::OK();
  }
  if (it->is_number_integer()) {
    auto value = it->get<std::int64_t>();
    if (value < static_cast<std::int64_t>(std::numeric_limits<Int>::min())) return bad;
    if (value > 0 && static_cast<std::uint64_t>(value) > max) return bad;
    out = static_cast<Int>(value);
    return Status::OK();
  }
  return bad;
}

}  // namespace velmo::jsonfield

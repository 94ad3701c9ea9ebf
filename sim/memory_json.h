#pragma once

// The JSON form of the register's memory in the VELMOSIM_STATE file.

#include <nlohmann/json.hpp>

#include "register_memory.h"

namespace velmosim {

nlohmann::ordered_json toJson(const RegisterMemory& memory);

// Missing members keep their defaults; a member of the wrong type throws
// nlohmann::json::exception.
RegisterMemory memoryFromJson(const nlohmann::ordered_json& doc);

}  // namespace velmosim

#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmo {

// A setting's text when it is set and not empty, else the fallback.
std::string env(const std::string& name, const std::string& fallback);

// A setting whose whole text is a decimal 32-bit integer (optional sign),
// else the fallback. Malformed values fall back silently.
std::int32_t envInt(const std::string& name, std::int32_t fallback);

// The parsing rule of envInt on its own: the number, or none.
std::optional<std::int32_t> parseInt32(const std::string& text);

}  // namespace velmo

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo {

// Fills the environment from a .env file: one NAME=value per line (LF or
// CRLF). A variable already present, even empty, is never changed. A file
// that is missing, unreadable or malformed is skipped whole and silently.
void loadDotEnv(const std::filesystem::path& file);

// The NAME=value pairs of a .env text in their order, values unquoted; none
// when any line is malformed.
using DotEnvAssignment = std::pair<std::string, std::string>;
std::optional<std::vector<DotEnvAssignment>> parseDotEnv(std::string_view text);

}  // namespace velmo

#pragma once

#include <filesystem>

namespace velmo {

// Fills the environment from a .env file: one NAME=value per line (LF or
// CRLF). A variable already present, even empty, is never changed. A file
// that is missing, unreadable or malformed is skipped whole and silently.
void loadDotEnv(const std::filesystem::path& file);

}  // namespace velmo

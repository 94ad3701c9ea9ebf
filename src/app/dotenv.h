#pragma once

#include <filesystem>

#include "status.h"

namespace velmo {

// Fills the environment from a .env file: one NAME=value per line (LF or
// CRLF), a leading UTF-8 byte-order mark ignored (Notepad writes one). A
// variable already present, even empty, is never changed. A file that is
// missing or unreadable is skipped; a malformed one is skipped whole, and the
// failure's message is the line to log: it names the file and the line that
// stopped it, never a value (a value may be the key).
Status loadDotEnv(const std::filesystem::path& file);

}  // namespace velmo

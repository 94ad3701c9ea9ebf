#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "status.h"

namespace velmo::platform {

// Creates the folder and its missing parents with the given permission bits
// (ignored where the system has none).
Status createDirectories(const std::filesystem::path& dir, unsigned mode);

// Creates the file with the given permission bits when it does not exist;
// an existing file is left as it is.
Status createFile(const std::filesystem::path& file, unsigned mode);

// Opens a file for writing at its end, creating it with the given permission
// bits when missing and never truncating it.
Result<std::FILE*> openForAppend(const std::filesystem::path& file, unsigned mode);

}  // namespace velmo::platform

#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace velmo::platform {

// Creates the folder and its missing parents with the given permission bits
// (ignored where the system has none). Returns an error text, empty on success.
std::string createDirectories(const std::filesystem::path& dir, unsigned mode);

// Creates the file with the given permission bits when it does not exist;
// an existing file is left as it is. Returns an error text, empty on success.
std::string createFile(const std::filesystem::path& file, unsigned mode);

struct AppendFile {
  std::FILE* file = nullptr;
  std::string error;  // set when file is null
};

// Opens a file for writing at its end, creating it with the given permission
// bits when missing and never truncating it.
AppendFile openForAppend(const std::filesystem::path& file, unsigned mode);

}  // namespace velmo::platform

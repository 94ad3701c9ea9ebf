#pragma once

#include <filesystem>

namespace velmo::platform {

// The system's folder for temporary files.
std::filesystem::path tempDirectory();

}  // namespace velmo::platform

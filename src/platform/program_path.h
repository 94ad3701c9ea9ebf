#pragma once

#include <filesystem>

namespace velmo::platform {

// Full path of the running executable as the operating system reports it;
// empty when it cannot be told.
std::filesystem::path executablePath();

}  // namespace velmo::platform

#pragma once

#include <filesystem>
#include <string>

#include "status.h"

namespace velmo {

inline constexpr const char* kDriverFileName = "velmoext.dll";

// Finds the driver library: the configured file (VELMOEXT_DLL_PATH), else
// velmoext.dll beside the executable. The current folder and the PATH folders
// are deliberately not searched: a service running as LocalSystem must not
// load a library that any user could drop into one of them.
Result<std::filesystem::path> resolveDLLPath(const std::string& configured);

}  // namespace velmo

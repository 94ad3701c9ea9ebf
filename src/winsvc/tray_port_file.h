#pragma once

#include <filesystem>

#include "status.h"

namespace velmo {

// The tray icon runs with a user's rights and cannot read .env (it holds the
// key); it reads the service's port from this file beside the program, the
// only setting it needs.
inline constexpr const char* kTrayPortFile = "tray.env";

Status writeTrayPortFile(const std::filesystem::path& folder, int port);

}  // namespace velmo

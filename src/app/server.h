#pragma once

#include <filesystem>
#include <functional>

namespace velmo {

struct BuiltServer {
  std::function<void()> run;    // serves until the process ends
  std::function<void()> close;  // closes the pairing store
};

// Reads the configuration, opens the pairing store, loads the driver library,
// restores a stored pairing, applies the keypad lock, starts the lock keeper
// and registers every route. programPath is the running program's file.
BuiltServer buildServer(const std::filesystem::path& programPath);

}  // namespace velmo

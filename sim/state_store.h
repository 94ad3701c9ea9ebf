#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "register_memory.h"

namespace velmosim {

// Keeps the register's memory in the JSON file that VELMOSIM_STATE names.
// Each save writes a new file beside it and moves that over the old one, so
// a process killed at any moment leaves either the old memory or the new,
// never half a file; a save that changes nothing writes nothing.
class StateStore {
 public:
  // Called before every procedure. When the variable names a different file
  // than before, an existing file's memory is returned for the register to
  // take over; a file that does not exist yet (or cannot be read) is written
  // with the register's current memory at the next change.
  std::optional<RegisterMemory> follow(const std::optional<std::filesystem::path>& file,
                                       const RegisterMemory& current);
  void save(const RegisterMemory& memory);
  void forget();

 private:
  std::optional<std::filesystem::path> file_;
  bool followed_ = false;
  std::string written_;  // what the file holds, as written or read
};

}  // namespace velmosim

#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "printout.h"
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
  struct Kept {
    RegisterMemory memory;
    std::optional<OwedPrint> owedPrint;  // a print the process before was killed in
  };
  std::optional<Kept> follow(const std::optional<std::filesystem::path>& file, const RegisterMemory& current);
  // With owed, the file also records the print about to be made (as
  // "printing"); the next save without it clears it.
  void save(const RegisterMemory& memory, const std::optional<OwedPrint>& owed = std::nullopt);
  void forget();

 private:
  std::optional<std::filesystem::path> file_;
  bool followed_ = false;
  std::string written_;  // what the file holds, as written or read
};

}  // namespace velmosim

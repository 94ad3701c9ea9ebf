#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmosim {

// The call journal: one JSON line per procedure call, keys in the order
// seq, proc, args, result, detail, on disk before the call returns so a test
// or a developer can read it while the register is still "running".
class Journal {
 public:
  // Numbers the entry and appends it when a journal file is named. The
  // number advances even without a file, so seq counts calls.
  void append(const std::optional<std::filesystem::path>& file, const std::string& proc,
              const nlohmann::ordered_json& args, const nlohmann::ordered_json& result, std::int32_t detail);
  void restart() { seq_ = 0; }

 private:
  std::uint64_t seq_ = 0;
};

}  // namespace velmosim

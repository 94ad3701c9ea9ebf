#pragma once

// The few operating-system services the simulator needs. It is a product of
// its own and links nothing of the sidecar, so it keeps its own small seam.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace velmosim::os {

// A non-empty environment variable as a path; none when unset or empty.
std::optional<std::filesystem::path> envPath(const char* name);

// What tells one version of a file from the next: replacing the file by a
// rename changes the identity even when size and time stay the same.
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;

  bool operator==(const FileStamp&) const = default;
};
FileStamp fileStamp(const std::filesystem::path& path);

// The broken-down local time of a moment.
std::tm localTime(std::time_t moment);

}  // namespace velmosim::os

namespace velmosim {

// A path as UTF-8 text, for the journal and messages.
inline std::string pathText(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace velmosim

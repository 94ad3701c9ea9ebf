/*
 * POSIX side of the simulator's system calls: paths from the environment, a stamp that tells
 * whether a file was replaced or changed, and local calendar time.
 */
#include <sys/stat.h>

#include <cstdlib>

#include "sim_os.h"

namespace velmosim::os {

std::optional<std::filesystem::path> envPath(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to an empty string counts as not set.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

FileStamp fileStamp(const std::filesystem::path& path) {
  struct stat info {};
  // When stat fails for whatever reason, the default stamp is returned.
  if (::stat(path.c_str(), &info) != 0) return {};
  FileStamp stamp;
  stamp.exists = true;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.index = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return stamp;
}

std::tm localTime(std::time_t moment) {
  std::tm parts{};
  // The _r form fills the caller's own struct instead of a static buffer shared between threads.
  localtime_r(&moment, &parts);
  return parts;
}

}  // namespace velmosim::os

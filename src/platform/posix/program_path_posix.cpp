/*
 * Finds the running program through Linux's /proc/self/exe; a failure gives an empty path.
 */
#include <system_error>

#include "platform/program_path.h"

namespace velmo::platform {

std::filesystem::path executablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return path;
}

}  // namespace velmo::platform

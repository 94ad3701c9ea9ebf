/*
 * Gives TMPDIR when set and not empty, otherwise /tmp.
 */
#include <cstdlib>

#include "platform/temp_dir.h"

namespace velmo::platform {

std::filesystem::path tempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

}  // namespace velmo::platform

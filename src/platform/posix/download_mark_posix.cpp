/*
 * Answers every request to remove a download mark with NotFound, naming the file.
 */
#include "platform/download_mark.h"

namespace velmo::platform {

Status removeDownloadMark(const std::filesystem::path& file) {
  return Status::NotFound(file.string() + ": download marks exist only on Windows");
}

}  // namespace velmo::platform

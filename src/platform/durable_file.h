#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "status.h"

namespace velmo::platform {

// Replaces a file's content whole. The text is written to a file beside it
// (name + ".new") and flushed to the disk, prepare gets that file (to set its
// access before anyone can read it under the real name), then it is moved
// over the old file. A crash or a power cut leaves the old file or the new
// one, never half of one. On a failure the file beside it is removed.
Status replaceFileDurably(const std::filesystem::path& file, const std::string& text,
                          const std::function<Status(const std::filesystem::path&)>& prepare);

}  // namespace velmo::platform

#pragma once

#include <filesystem>
#include <string>

#include "status.h"

namespace velmo::platform {

// Who may read the file written.
enum class NewFileAccess {
  kInherited,           // what the folder hands down
  kAdministratorsOnly,  // Administrators and SYSTEM (the owner alone where there are permission bits)
};

// Replaces a file's content whole. The text is written to a file beside it
// (name + ".new"), created with that access before its first byte and
// flushed to the disk, then it is moved over the old file. A crash or a power
// cut leaves the old file or the new one, never half of one. On a failure the
// file beside it is removed.
Status replaceFileDurably(const std::filesystem::path& file, const std::string& text, NewFileAccess access);

}  // namespace velmo::platform

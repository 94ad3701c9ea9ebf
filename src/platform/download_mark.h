#pragma once

#include <filesystem>

#include "status.h"

namespace velmo::platform {

// Removes the mark Windows puts on downloaded files (the "Zone.Identifier"
// alternate data stream), so the loader and the shell trust the file. A file
// without the mark is a failure too (NotFound); callers that sweep a folder
// ignore it.
Status removeDownloadMark(const std::filesystem::path& file);

}  // namespace velmo::platform

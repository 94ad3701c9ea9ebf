/*
 * Chooses the driver library's path: the configured file if it exists, else the one in the
 * executable's folder, else NotFound.
 */
#include "driver/dll_path.h"

#include <system_error>

#include "logging/logger.h"
#include "platform/program_path.h"
#include "platform/utf8_path.h"

namespace velmo {
namespace {

// A plain status query: whether the entry is a loadable file is the loader's
// business.
bool entryExists(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload gives false instead of throwing when the query fails, so a path that
  // cannot be examined counts as missing.
  return std::filesystem::exists(path, ec);
}

}  // namespace

Result<std::filesystem::path> resolveDLLPath(const std::string& configured) {
  if (!configured.empty()) {
    std::filesystem::path path = platform::pathFromUtf8(configured);
    if (entryExists(path)) return path;
    logf("[DLL] VELMOEXT_DLL_PATH not found (%s) — falling back to exe-dir search", configured.c_str());
  }

  std::filesystem::path exe = platform::executablePath();
  // An empty path has an empty parent, and the bare file name would then be looked up in the
  // current folder.
  if (!exe.empty()) {
    std::filesystem::path beside = exe.parent_path() / kDriverFileName;
    if (entryExists(beside)) return beside;
  }

  return Status::NotFound("velmoext.dll not found (set VELMOEXT_DLL_PATH or place next to the executable)");
}

}  // namespace velmo

/*
 * Creates folders and files and opens files for appending, ignoring the requested mode and naming
 * the path in each error.
 */
#include <windows.h>

#include <system_error>

#include "platform/file_permissions.h"
#include "platform/utf8_path.h"

namespace velmo::platform {

// Windows has no permission bits; access follows the folder's inherited ACL.

Status createDirectories(const std::filesystem::path& dir, unsigned /*mode*/) {
  std::error_code ec;
  // An existing folder is no error, so success is judged by the error code and not by the returned
  // bool.
  std::filesystem::create_directories(dir, ec);
  if (ec) return Status::IOError(pathToUtf8(dir) + ": " + ec.message());
  return Status::OK();
}

Status createFile(const std::filesystem::path& file, unsigned /*mode*/) {
  // OPEN_ALWAYS creates a missing file and leaves an existing one's content untouched; the sharing
  // flags let it succeed while others that share access have the file open.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Status::IOError(pathToUtf8(file) + ": " +
                           std::system_category().message(static_cast<int>(GetLastError())));
  }
  CloseHandle(handle);
  return Status::OK();
}

Result<std::FILE*> openForAppend(const std::filesystem::path& file, unsigned /*mode*/) {
  // Binary mode keeps line ends as written; the caller must close the stream.
  std::FILE* stream = _wfopen(file.c_str(), L"ab");
  if (stream == nullptr) return Status::IOError(pathToUtf8(file) + ": cannot open for writing");
  return stream;
}

}  // namespace velmo::platform

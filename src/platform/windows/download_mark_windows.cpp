/*
 * Deletes the Zone.Identifier stream Windows attaches to downloaded files, leaving the file's
 * content alone; an absent stream gives NotFound, so callers can tell it from a real failure.
 */
#include <windows.h>

#include "platform/download_mark.h"
#include "platform/windows/system_message.h"

namespace velmo::platform {

Status removeDownloadMark(const std::filesystem::path& file) {
  std::wstring stream = file.wstring() + L":Zone.Identifier";
  if (DeleteFileW(stream.c_str())) return Status::OK();
  DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND) return Status::NotFound(systemMessage(code));
  return Status::IOError(systemMessage(code));
}

}  // namespace velmo::platform

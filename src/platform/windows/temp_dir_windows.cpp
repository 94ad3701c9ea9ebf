/*
 * Returns the folder Windows names for temporary files, or a fixed one when the call fails.
 */
#include <windows.h>

#include "platform/temp_dir.h"

namespace velmo::platform {

std::filesystem::path tempDirectory() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0) return "C:\\Windows\\Temp";
  return std::filesystem::path(std::wstring(buffer, length));
}

}  // namespace velmo::platform

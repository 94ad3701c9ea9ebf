/*
 * Answers the simulator's questions to Windows: an environment variable as a path, the identity
 * and size of a file, and local time. Text goes through the wide-character calls, so names and
 * paths outside the ANSI code page survive.
 */
#include <windows.h>

#include <vector>

#include "sim_os.h"

namespace velmosim::os {

namespace {

std::wstring wide(const char* text) {
  // The length -1 makes the count include the terminator: "ab" gives 3, and the resize below
  // brings the result back to 2.
  int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length <= 0) return {};
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), length);
  result.resize(static_cast<std::size_t>(length - 1));
  return result;
}

}  // namespace

// The CRT keeps its own copy of the environment; only the process
// environment sees what a test set a moment ago.
std::optional<std::filesystem::path> envPath(const char* name) {
  std::wstring wname = wide(name);
  DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  // The size counts the terminator, so 0 means not set and 1 means empty; both count as no path.
  if (size <= 1) return std::nullopt;
  std::vector<wchar_t> buffer(size);
  DWORD length = GetEnvironmentVariableW(wname.c_str(), buffer.data(), size);
  if (length == 0) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer.data(), length));
}

FileStamp fileStamp(const std::filesystem::path& path) {
  // Asks for no read or write access and shares everything, so taking a stamp does not keep others
  // from writing, renaming or deleting the file.
  HANDLE file = CreateFileW(path.wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL ok = GetFileInformationByHandle(file, &info);
  // Closed before the result is looked at, so a failed query leaks no handle.
  CloseHandle(file);
  if (!ok) return {};
  FileStamp stamp;
  stamp.exists = true;
  stamp.device = info.dwVolumeSerialNumber;
  stamp.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  stamp.modifiedNs = static_cast<std::int64_t>(ticks) * 100;
  return stamp;
}

std::tm localTime(std::time_t moment) {
  std::tm parts{};
  localtime_s(&parts, &moment);
  return parts;
}

}  // namespace velmosim::os

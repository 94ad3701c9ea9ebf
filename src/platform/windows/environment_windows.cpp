/*
 * Reads and changes this process's environment variables, converting between UTF-8 and Windows'
 * wide text.
 */
#include <windows.h>

#include <vector>

#include "platform/environment.h"
#include "platform/windows/wide_text.h"

namespace velmo::platform {

std::optional<std::string> getEnv(const std::string& name) {
  std::wstring wname = toWide(name);
  // A size of 0 can also mean an empty value, so a stale error code must not pass for "not found".
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::vector<wchar_t> buffer(size);
  // The first call counted the terminator, this one does not: "abc" gives 4, then 3.
  DWORD length = GetEnvironmentVariableW(wname.c_str(), buffer.data(), size);
  return fromWide(std::wstring(buffer.data(), length));
}

void setEnv(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(toWide(name).c_str(), toWide(value).c_str());
}

void unsetEnv(const std::string& name) { SetEnvironmentVariableW(toWide(name).c_str(), nullptr); }

char pathListSeparator() { return ';'; }

}  // namespace velmo::platform

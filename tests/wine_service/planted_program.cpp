// Stands in for a program someone planted beside the sidecar under the name
// of a system tool (netsh.exe, sc.exe, cmd.exe, taskkill.exe): when started,
// it leaves "<its name>.ran" in its folder, and does nothing else.

#include <windows.h>

#include <string>

int wmain() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  std::wstring mark = std::wstring(path, length) + L".ran";
  HANDLE file = CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return 0;
}

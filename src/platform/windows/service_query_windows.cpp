#include <windows.h>
#include <tlhelp32.h>

#include "platform/service_query.h"
#include "platform/windows/wide_text.h"

namespace velmo::platform {
namespace {

// The service control manager starts services as children of services.exe.
bool parentIsServicesExe() {
  DWORD self = GetCurrentProcessId();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  }
  bool found = false;
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok && parent != 0; ok = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == parent) found = _wcsicmp(entry.szExeFile, L"services.exe") == 0;
  }
  CloseHandle(snapshot);
  return found;
}

}  // namespace

// Only the service control manager starts programs from services.exe.
// Windows runs services in session 0, but wine runs them in the session of
// the desktop, so the session is not looked at.
bool isWindowsService() { return parentIsServicesExe(); }

bool hasWindowsServices() { return true; }

}  // namespace velmo::platform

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

bool isWindowsService() {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return false;
  return session == 0 && parentIsServicesExe();
}

ServiceState serviceStatus(const std::string& name) {
  ServiceState state;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return state;
  SC_HANDLE service = OpenServiceW(manager, toWide(name).c_str(), SERVICE_QUERY_STATUS);
  if (service != nullptr) {
    state.installed = true;
    SERVICE_STATUS status{};
    if (QueryServiceStatus(service, &status)) state.running = status.dwCurrentState == SERVICE_RUNNING;
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return state;
}

bool hasWindowsServices() { return true; }

}  // namespace velmo::platform

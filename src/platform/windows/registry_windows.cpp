#include <windows.h>

#include "platform/registry.h"
#include "platform/windows/system_message.h"
#include "platform/windows/wide_text.h"

namespace velmo::platform {
namespace {

// Every key this program touches is meant in the machine's own view: the
// shipped program is 32-bit, and on 64-bit Windows a 32-bit process would
// otherwise read and write Software\WOW6432Node in place of Software (the
// Run key there too), where 64-bit tools, an administrator's regedit and an
// installer do not look. SYSTEM\CurrentControlSet (the service's key) has one
// view only; the flag changes nothing there. On 32-bit Windows it is ignored.
constexpr REGSAM kMachineView = KEY_WOW64_64KEY;

HKEY rootOf(RegistryHive hive) { return hive == RegistryHive::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

Status failure(LSTATUS code) {
  return code == ERROR_FILE_NOT_FOUND ? Status::NotFound(systemMessage(static_cast<DWORD>(code)))
                                      : Status::IOError(systemMessage(static_cast<DWORD>(code)));
}

// Closes the key when it goes.
struct OpenKey {
  HKEY handle = nullptr;
  ~OpenKey() {
    if (handle != nullptr) RegCloseKey(handle);
  }
};

}  // namespace

bool registryKeyExists(RegistryHive hive, const std::string& key) {
  OpenKey opened;
  return RegOpenKeyExW(rootOf(hive), toWide(key).c_str(), 0, KEY_READ | kMachineView, &opened.handle) == ERROR_SUCCESS;
}

Status setRegistryText(RegistryHive hive, const std::string& key, const std::string& name, const std::string& text) {
  OpenKey opened;
  LSTATUS code = RegCreateKeyExW(rootOf(hive), toWide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE | kMachineView, nullptr,
                                 &opened.handle, nullptr);
  if (code != ERROR_SUCCESS) return failure(code);
  std::wstring data = toWide(text);
  code = RegSetValueExW(opened.handle, toWide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  return code == ERROR_SUCCESS ? Status::OK() : failure(code);
}

Result<std::string> readRegistryText(RegistryHive hive, const std::string& key, const std::string& name) {
  std::wstring wideName = toWide(name);
  OpenKey opened;
  LSTATUS code = RegOpenKeyExW(rootOf(hive), toWide(key).c_str(), 0, KEY_QUERY_VALUE | kMachineView, &opened.handle);
  if (code != ERROR_SUCCESS) return failure(code);
  DWORD size = 0;
  code = RegGetValueW(opened.handle, nullptr, wideName.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size);
  if (code != ERROR_SUCCESS) return failure(code);
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  code = RegGetValueW(opened.handle, nullptr, wideName.c_str(), RRF_RT_REG_SZ, nullptr, data.data(), &size);
  if (code != ERROR_SUCCESS) return failure(code);
  data.resize(wcsnlen(data.c_str(), data.size()));
  return fromWide(data);
}

Status deleteRegistryValue(RegistryHive hive, const std::string& key, const std::string& name) {
  OpenKey opened;
  LSTATUS code = RegOpenKeyExW(rootOf(hive), toWide(key).c_str(), 0, KEY_SET_VALUE | kMachineView, &opened.handle);
  if (code == ERROR_FILE_NOT_FOUND) return Status::OK();
  if (code != ERROR_SUCCESS) return failure(code);
  code = RegDeleteValueW(opened.handle, toWide(name).c_str());
  return code == ERROR_SUCCESS || code == ERROR_FILE_NOT_FOUND ? Status::OK() : failure(code);
}

}  // namespace velmo::platform

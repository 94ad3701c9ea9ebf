/*
 * Writes entries to the Windows Application log and manages the registry key that describes their
 * source. Registration names the file holding the message table, which Event Viewer needs to
 * render the entries; reporting refers to that table by message number. Both sides build on the
 * same source name, so they must keep using the same constant.
 */
#include <windows.h>

#include "platform/event_log.h"
#include "platform/windows/system_message.h"
#include "platform/windows/wide_text.h"

namespace velmo::platform {
namespace {

// The one message of the program's message table: "%1", the text itself.
constexpr DWORD kTextMessage = 1;
constexpr const wchar_t* kSourcesKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

WORD eventType(EventKind kind) {
  switch (kind) {
    case EventKind::kWarning:
      return EVENTLOG_WARNING_TYPE;
    case EventKind::kError:
      return EVENTLOG_ERROR_TYPE;
    case EventKind::kInformation:
      break;
  }
  // Information is also the fallback for a value outside the enumeration.
  return EVENTLOG_INFORMATION_TYPE;
}

Status failure(const std::string& what, LSTATUS code) {
  return Status::IOError(what + ": " + systemMessage(static_cast<DWORD>(code)));
}

}  // namespace

void reportEvent(EventKind kind, const std::string& text) {
  HANDLE source = RegisterEventSourceW(nullptr, toWide(kEventSource).c_str());
  // Reporting is best effort: without a log handle the event is dropped and the caller is not
  // told.
  if (source == nullptr) return;
  const std::wstring wide = toWide(text);
  LPCWSTR strings[] = {wide.c_str()};
  // The single string fills %1 of the message, so the text appears as it was given.
  ReportEventW(source, eventType(kind), 0, kTextMessage, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

Status registerEventSource(const std::filesystem::path& messageFile) {
  const std::wstring key = std::wstring(kSourcesKey) + toWide(kEventSource);
  HKEY handle = nullptr;
  LSTATUS code = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle,
                                 nullptr);
  if (code != ERROR_SUCCESS) return failure("the Application log's source", code);
  const std::wstring file = messageFile.wstring();
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  code = RegSetValueExW(handle, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                        static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
  // The second value is written only after the first succeeded, so code keeps the first error for
  // the return below.
  if (code == ERROR_SUCCESS) {
    code = RegSetValueExW(handle, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                          sizeof types);
  }
  RegCloseKey(handle);
  return code == ERROR_SUCCESS ? Status::OK() : failure("the Application log's source", code);
}

Status unregisterEventSource() {
  const std::wstring key = std::wstring(kSourcesKey) + toWide(kEventSource);
  LSTATUS code = RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
  // A key that is already gone counts as success, so unregistering can be repeated.
  if (code == ERROR_SUCCESS || code == ERROR_FILE_NOT_FOUND) return Status::OK();
  return failure("the Application log's source", code);
}

}  // namespace velmo::platform

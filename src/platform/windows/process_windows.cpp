#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include "platform/process.h"
#include "platform/utf8_path.h"
#include "platform/windows/system_message.h"
#include "platform/windows/wide_text.h"

namespace velmo::platform {
namespace {

struct Handle {
  HANDLE value = nullptr;
  ~Handle() {
    if (value != nullptr && value != INVALID_HANDLE_VALUE) CloseHandle(value);
  }
};

Status lastFailure(const std::string& program) {
  return Status::IOError(program + ": " + systemMessage(GetLastError()));
}

Status notAbsolute(const std::string& program) {
  return Status::InvalidArgument(program + ": a program is started only by its full path");
}

bool isAbsolute(const std::string& program) { return pathFromUtf8(program).is_absolute(); }

// The program is named apart from its command line, so Windows runs that
// file and searches no folder for it. CREATE_NO_WINDOW: a console program
// started by this window-less program would otherwise open a console window
// of its own.
Result<PROCESS_INFORMATION> create(const std::string& program, const std::vector<std::string>& args,
                                   STARTUPINFOW& startup) {
  if (!isAbsolute(program)) return notAbsolute(program);
  const std::wstring application = toWide(program);
  std::wstring commandLine = toWide(windowsCommandLine(program, args));
  PROCESS_INFORMATION process{};
  const BOOL inheritHandles = (startup.dwFlags & STARTF_USESTDHANDLES) != 0;
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, inheritHandles, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &process)) {
    return lastFailure(program);
  }
  return process;
}

// The token of the desktop shell (Explorer) of the signed-in user: the
// user's own, unelevated rights even when this process runs elevated.
Result<HANDLE> desktopUserToken() {
  HWND shell = GetShellWindow();
  if (shell == nullptr) return Status::Unavailable("no desktop of a signed-in user runs in this session");
  DWORD shellProcessId = 0;
  GetWindowThreadProcessId(shell, &shellProcessId);
  Handle shellProcess{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shellProcessId)};
  if (shellProcess.value == nullptr) return lastFailure("the desktop shell");
  Handle shellToken;
  if (!OpenProcessToken(shellProcess.value, TOKEN_DUPLICATE, &shellToken.value)) return lastFailure("the desktop shell");
  HANDLE primary = nullptr;
  const DWORD rights = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;
  if (!DuplicateTokenEx(shellToken.value, rights, nullptr, SecurityImpersonation, TokenPrimary, &primary)) {
    return lastFailure("the desktop shell");
  }
  return primary;
}

}  // namespace

// In a 32-bit process on 64-bit Windows this is still "System32", which the
// file system shows it as SysWOW64: the 32-bit builds of the same tools,
// which do the same for the firewall, the service manager and the process
// list. Either folder is writable only by the system's installer.
std::filesystem::path systemProgram(const std::string& fileName) {
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::filesystem::path(L"C:\\Windows\\System32") / toWide(fileName);
  return std::filesystem::path(std::wstring(folder, length)) / toWide(fileName);
}

Result<ProcessOutcome> runProcess(const std::string& program, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle readEnd, writeEnd, nothingIn;
  if (!CreatePipe(&readEnd.value, &writeEnd.value, &inheritable, 0)) return lastFailure("pipe");
  SetHandleInformation(readEnd.value, HANDLE_FLAG_INHERIT, 0);
  nothingIn.value = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothingIn.value;
  startup.hStdOutput = writeEnd.value;
  startup.hStdError = writeEnd.value;
  Result<PROCESS_INFORMATION> started = create(program, args, startup);
  // Only the child holds the write end now, so reading ends when it does.
  CloseHandle(writeEnd.value);
  writeEnd.value = nullptr;
  if (!started.ok()) return started.status();
  Handle process{started->hProcess}, thread{started->hThread};

  std::string raw;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(readEnd.value, buffer, sizeof buffer, &got, nullptr) && got > 0) raw.append(buffer, got);
  WaitForSingleObject(process.value, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.value, &exitCode);
  // Console tools without a console of their own (sc, netsh) write in the
  // OEM code page; the log is UTF-8.
  return ProcessOutcome{static_cast<int>(exitCode), fromOemCodePage(raw)};
}

unsigned long currentProcessId() { return GetCurrentProcessId(); }

namespace {

constexpr DWORD kEndWaitMs = 5000;

// The process's program file, or nothing when it cannot be asked.
std::wstring imageOf(HANDLE process) {
  std::wstring path(MAX_PATH * 2, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
  path.resize(size);
  return path;
}

}  // namespace

Status endProcessesOf(const std::filesystem::path& program) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return Status::IOError("the running programs: " + systemMessage(GetLastError()));
  const std::wstring wanted = program.wstring();
  Status result = Status::OK();
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                 entry.th32ProcessID);
    if (process == nullptr) continue;
    if (CompareStringOrdinal(imageOf(process).c_str(), -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL) {
      if (!TerminateProcess(process, 1) && result.ok()) {
        result = Status::IOError("process " + std::to_string(entry.th32ProcessID) + ": " +
                                 systemMessage(GetLastError()));
      }
      WaitForSingleObject(process, kEndWaitMs);
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return result;
}

Status startProcess(const std::string& program, const std::vector<std::string>& args) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  Result<PROCESS_INFORMATION> started = create(program, args, startup);
  if (!started.ok()) return started.status();
  CloseHandle(started->hThread);
  CloseHandle(started->hProcess);
  return Status::OK();
}

Status startUnelevated(const std::string& program, const std::vector<std::string>& args) {
  if (!isAbsolute(program)) return notAbsolute(program);
  Result<HANDLE> token = desktopUserToken();
  if (!token.ok()) return token.status();
  Handle userToken{*token};
  const std::wstring application = toWide(program);
  std::wstring commandLine = toWide(windowsCommandLine(program, args));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessWithTokenW(userToken.value, 0, application.c_str(), commandLine.data(), CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &process)) {
    return lastFailure(program);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return Status::OK();
}

Status openWithShell(const std::string& target) {
  const std::wstring wide = toWide(target);
  auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return Status::OK();
  return Status::Unavailable(target + ": " + systemMessage(static_cast<DWORD>(result)));
}

Status startElevated(const std::filesystem::path& program, const std::string& argument) {
  std::wstring parameters = toWide(quoteWindowsArgument(argument));
  SetLastError(ERROR_SUCCESS);
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"runas", program.wstring().c_str(), parameters.c_str(), nullptr, SW_HIDE));
  if (result > 32) return Status::OK();
  DWORD code = GetLastError();
  return Status::Unavailable(systemMessage(code != ERROR_SUCCESS ? code : static_cast<DWORD>(result)));
}

}  // namespace velmo::platform

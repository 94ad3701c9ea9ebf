#include <windows.h>

#include <shellapi.h>

#include "platform/process.h"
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

// A console program started by this window-less program would otherwise open
// a console window of its own.
Result<PROCESS_INFORMATION> create(const std::string& program, const std::string& line, STARTUPINFOW& startup) {
  std::wstring commandLine = toWide(line);
  PROCESS_INFORMATION process{};
  const BOOL inheritHandles = (startup.dwFlags & STARTF_USESTDHANDLES) != 0;
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, inheritHandles, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    return lastFailure(program);
  }
  return process;
}

Result<ProcessOutcome> runCommandLine(const std::string& program, const std::string& commandLine) {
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
  Result<PROCESS_INFORMATION> started = create(program, commandLine, startup);
  // Only the child holds the write end now, so reading ends when it does.
  CloseHandle(writeEnd.value);
  writeEnd.value = nullptr;
  if (!started.ok()) return started.status();
  Handle process{started->hProcess}, thread{started->hThread};

  ProcessOutcome outcome;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(readEnd.value, buffer, sizeof buffer, &got, nullptr) && got > 0) outcome.output.append(buffer, got);
  WaitForSingleObject(process.value, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.value, &exitCode);
  outcome.exitCode = static_cast<int>(exitCode);
  return outcome;
}

}  // namespace

Result<ProcessOutcome> runProcess(const std::string& program, const std::vector<std::string>& args) {
  return runCommandLine(program, windowsCommandLine(program, args));
}

// cmd takes what follows "/c" as it stands once the outer quotes are gone.
Result<ProcessOutcome> runCommandText(const std::string& text) {
  return runCommandLine("cmd", "cmd /c \"" + text + "\"");
}

unsigned long currentProcessId() { return GetCurrentProcessId(); }

Status startProcess(const std::string& program, const std::vector<std::string>& args) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  Result<PROCESS_INFORMATION> started = create(program, windowsCommandLine(program, args), startup);
  if (!started.ok()) return started.status();
  CloseHandle(started->hThread);
  CloseHandle(started->hProcess);
  return Status::OK();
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

#include <windows.h>

#include "platform/durable_file.h"
#include "platform/utf8_path.h"
#include "platform/windows/system_message.h"

namespace velmo::platform {
namespace {

Status failure(const std::filesystem::path& path) {
  return Status::IOError(pathToUtf8(path) + ": " + systemMessage(GetLastError()));
}

Status writeFlushed(const std::filesystem::path& file, const std::string& text) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failure(file);
  DWORD written = 0;
  const bool ok = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size() && FlushFileBuffers(handle);
  Status status = ok ? Status::OK() : failure(file);
  CloseHandle(handle);
  return status;
}

}  // namespace

Status replaceFileDurably(const std::filesystem::path& file, const std::string& text,
                          const std::function<Status(const std::filesystem::path&)>& prepare) {
  const std::filesystem::path staged = file.wstring() + L".new";
  Status status = writeFlushed(staged, text);
  if (status.ok()) status = prepare(staged);
  if (status.ok() && !MoveFileExW(staged.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    status = failure(file);
  }
  if (!status.ok()) DeleteFileW(staged.c_str());
  return status;
}

}  // namespace velmo::platform

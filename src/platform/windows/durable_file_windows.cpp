#include <windows.h>

#include <sddl.h>

#include "platform/durable_file.h"
#include "platform/utf8_path.h"
#include "platform/windows/system_message.h"

namespace velmo::platform {
namespace {

Status failure(const std::filesystem::path& path) {
  return Status::IOError(pathToUtf8(path) + ": " + systemMessage(GetLastError()));
}

// P: nothing inherited from the folder; full control for SYSTEM and Administrators.
constexpr const wchar_t* kAdministratorsOnly = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// The file is created with its access list in place and opened by no one
// else while it is written: no reader ever sees it with the folder's access.
Status writeFlushed(const std::filesystem::path& file, const std::string& text, NewFileAccess access) {
  SECURITY_ATTRIBUTES attributes{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr,
                                 .bInheritHandle = FALSE};
  if (access == NewFileAccess::kAdministratorsOnly &&
      !ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdministratorsOnly, SDDL_REVISION_1,
                                                            &attributes.lpSecurityDescriptor, nullptr)) {
    return failure(file);
  }
  // An earlier .new left by a crash keeps its own access list when it is
  // overwritten: it goes first.
  DeleteFileW(file.c_str());
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (attributes.lpSecurityDescriptor != nullptr) LocalFree(attributes.lpSecurityDescriptor);
  if (handle == INVALID_HANDLE_VALUE) return failure(file);
  DWORD written = 0;
  const bool ok = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size() && FlushFileBuffers(handle);
  Status status = ok ? Status::OK() : failure(file);
  CloseHandle(handle);
  return status;
}

}  // namespace

Status replaceFileDurably(const std::filesystem::path& file, const std::string& text, NewFileAccess access) {
  const std::filesystem::path staged = file.wstring() + L".new";
  Status status = writeFlushed(staged, text, access);
  if (status.ok() && !MoveFileExW(staged.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    status = failure(file);
  }
  if (!status.ok()) DeleteFileW(staged.c_str());
  return status;
}

}  // namespace velmo::platform

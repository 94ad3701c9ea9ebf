#include <windows.h>

#include <string>

#include "platform/dynamic_library.h"
#include "platform/windows/system_message.h"
#include "platform/windows/wide_text.h"

namespace velmo::platform {

Result<LibraryHandle> openLibrary(const std::filesystem::path& path) {
  HMODULE module = LoadLibraryW(path.wstring().c_str());
  if (module == nullptr) return Status::IOError(systemMessage(GetLastError()));
  return static_cast<LibraryHandle>(module);
}

ProcAddress librarySymbol(LibraryHandle handle, const char* name) {
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<ProcAddress>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void setLibrarySearchDirectory(const std::filesystem::path& folder) {
  SetDllDirectoryW(folder.wstring().c_str());
}

}  // namespace velmo::platform

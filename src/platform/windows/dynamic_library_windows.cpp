/*
 * Loads a DLL and looks up its exported functions, with a null handle giving a null symbol.
 */
#include <windows.h>

#include <string>

#include "platform/dynamic_library.h"
#include "platform/windows/system_message.h"
#include "platform/windows/wide_text.h"

namespace velmo::platform {

Result<LibraryHandle> openLibrary(const std::filesystem::path& path) {
  // Dependencies are searched for only in the DLL's own folder and System32, not the working
  // directory; the first flag needs a full path.
  HMODULE module =
      LoadLibraryExW(path.wstring().c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return Status::IOError(systemMessage(GetLastError()));
  return static_cast<LibraryHandle>(module);
}

ProcAddress librarySymbol(LibraryHandle handle, const char* name) {
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<ProcAddress>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

}  // namespace velmo::platform

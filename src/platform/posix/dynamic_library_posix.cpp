/*
 * Loads shared libraries and looks up their symbols through dlopen and dlsym.
 */
#include <dlfcn.h>

#include "platform/dynamic_library.h"

namespace velmo::platform {

Result<LibraryHandle> openLibrary(const std::filesystem::path& path) {
  // Clears an older error, so the text read below belongs to this dlopen.
  dlerror();
  LibraryHandle handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) return handle;
  const char* text = dlerror();
  return Status::IOError(text != nullptr ? text : "unknown error");
}

ProcAddress librarySymbol(LibraryHandle handle, const char* name) {
  // dlsym may take a null handle as a search of the whole program.
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<ProcAddress>(dlsym(handle, name));
}

}  // namespace velmo::platform

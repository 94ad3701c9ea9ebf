#include <dlfcn.h>

#include "platform/dynamic_library.h"

namespace velmo::platform {

OpenedLibrary openLibrary(const std::filesystem::path& path) {
  OpenedLibrary opened;
  dlerror();
  opened.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (opened.handle == nullptr) {
    const char* text = dlerror();
    opened.error = text != nullptr ? text : "unknown error";
  }
  return opened;
}

ProcAddress librarySymbol(LibraryHandle handle, const char* name) {
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<ProcAddress>(dlsym(handle, name));
}

void setLibrarySearchDirectory(const std::filesystem::path&) {}

}  // namespace velmo::platform

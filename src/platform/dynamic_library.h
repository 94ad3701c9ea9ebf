#pragma once

#include <filesystem>
#include <string>

#include "status.h"

namespace velmo::platform {

// A library loaded at run time by path. Handles are never closed: the
// program keeps what it loads for the life of the process.
using LibraryHandle = void*;

// Generic procedure address; cast it to the procedure's real type to call it.
using ProcAddress = void (*)();

// The loaded library, from its absolute path; on failure the loader's own
// text. On Windows the libraries it depends on are looked for only beside it
// and in the system folder, never in the current folder, the PATH or a
// search folder set for the whole process.
Result<LibraryHandle> openLibrary(const std::filesystem::path& path);

// The named export, or null when the library does not export it.
ProcAddress librarySymbol(LibraryHandle handle, const char* name);

}  // namespace velmo::platform

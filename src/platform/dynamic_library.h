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

// The loaded library; on failure the loader's own text.
Result<LibraryHandle> openLibrary(const std::filesystem::path& path);

// The named export, or null when the library does not export it.
ProcAddress librarySymbol(LibraryHandle handle, const char* name);

// Where the loader looks for the libraries a loaded library depends on
// (Windows); elsewhere the loader's own rules apply and this does nothing.
void setLibrarySearchDirectory(const std::filesystem::path& folder);

}  // namespace velmo::platform

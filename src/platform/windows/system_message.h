#pragma once

#include <windows.h>

#include <string>

namespace velmo::platform {

// Windows' own text for an error number, without the trailing line break.
std::string systemMessage(DWORD code);

}  // namespace velmo::platform

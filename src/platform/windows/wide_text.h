#pragma once

#include <string>

namespace velmo::platform {

// UTF-8 to and from the UTF-16 text of the Windows API.
std::wstring toWide(const std::string& text);
std::string fromWide(const std::wstring& text);

}  // namespace velmo::platform

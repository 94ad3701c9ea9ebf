#pragma once

#include <string>

namespace velmo::platform {

// UTF-8 to and from the UTF-16 text of the Windows API.
std::wstring toWide(const std::string& text);
std::string fromWide(const std::wstring& text);

// Text in the OEM code page (what console tools such as sc and netsh print
// when their output is a pipe) as UTF-8.
std::string fromOemCodePage(const std::string& text);

}  // namespace velmo::platform

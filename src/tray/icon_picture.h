#pragma once

#include <string_view>

namespace velmo {

// The tray icon's picture (src/tray/icon_source.png, made by
// scripts/make-tray-icon.py), compiled into the program by the build.
std::string_view storedIconPicture();

}  // namespace velmo

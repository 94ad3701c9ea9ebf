#pragma once

#include <string_view>

namespace velmo::testing {

// src/tray/program_icon.png, the program file's icon, compiled into the tests.
std::string_view programIconFile();

}  // namespace velmo::testing

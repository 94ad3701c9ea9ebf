#pragma once

#include <string_view>

namespace velmo {

// The address the register dials, as the driver takes it: four decimal parts
// from 0 to 255 joined by dots, and nothing else (no spaces, no sign, no
// leading zeros: "010" reads as 8 to a parser that takes C's octal).
bool isDottedIPv4(std::string_view text);

}  // namespace velmo

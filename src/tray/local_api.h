#pragma once

#include <string>

namespace velmo {

// A GET of base + path with no key: the keypad routes answer the trays of
// this PC without one. The answer, and any failure, are not looked at.
void getWithoutKey(const std::string& base, const std::string& path);

}  // namespace velmo

#pragma once

// The version declared in the top CMakeLists.txt, handed to the test programs
// by the build as VELMO_PROJECT_VERSION. The tests hold what the program shows
// against this one, not against the program's own constant, so a version.h
// that was not made from the declared version fails them.

#include <string>

namespace velmo::testing {

inline constexpr const char* kProjectVersion = VELMO_PROJECT_VERSION;

// The version as a regular-expression fragment that matches only itself
// (CMake versions are numbers joined by dots).
inline std::string projectVersionPattern() {
  std::string pattern;
  for (const char* c = kProjectVersion; *c != '\0'; ++c) {
    if (*c == '.') pattern += '\\';
    pattern += *c;
  }
  return pattern;
}

}  // namespace velmo::testing

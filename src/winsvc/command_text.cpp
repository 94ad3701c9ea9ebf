/*
 * Turns exit codes and program output into text fit for a log line.
 */
#include "winsvc/command_text.h"

#include <cstdio>

namespace velmo {

std::string exitStatusText(int exitCode) { return "exit status " + std::to_string(exitCode); }

std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return "";
  // For " ab\n" first is 1 and the last kept position is 2, so 2 - 1 + 1 = 2 characters remain.
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string quotedText(const std::string& text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        // Escape (0x1b) becomes \x1b; bytes from 0x80 up, as in UTF-8 letters, pass unchanged
        // because c is unsigned.
        if (c < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
          quoted += escaped;
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  return quoted + "\"";
}

}  // namespace velmo

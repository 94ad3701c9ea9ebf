#include "platform/process.h"

namespace velmo::platform {

// The rules of CommandLineToArgvW: backslashes are literal except in front of
// a quote, where each pair stands for one backslash and an odd one escapes
// the quote.
std::string quoteWindowsArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  // The program name ends at the first quote or space, without escapes.
  std::string line = program.find_first_of(" \t") == std::string::npos && !program.empty() ? program
                                                                                          : "\"" + program + "\"";
  for (const std::string& arg : args) line += " " + quoteWindowsArgument(arg);
  return line;
}

}  // namespace velmo::platform

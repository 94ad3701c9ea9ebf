#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "status.h"

namespace velmo {

// The settings file's name, beside the program and in the current folder.
inline constexpr const char* kDotEnvFileName = ".env";

using DotEnvAssignment = std::pair<std::string, std::string>;

struct DotEnvText {
  std::vector<DotEnvAssignment> assignments;  // in their order, values unquoted
  std::size_t badLine = 0;                    // 1-based number of the first malformed line; 0: none
};

// One line of a .env text as the reader takes it, its line end (LF or
// CRLF) left out: NAME=value, "export " before it allowed, blanks around the
// name and the value and one pair of quotes around the value dropped.
struct DotEnvLine {
  enum class Kind { nothing, setting, malformed };  // nothing: blank, or a # comment
  Kind kind = Kind::nothing;
  DotEnvAssignment setting;
};
DotEnvLine readDotEnvLine(std::string_view line);

// Whether two variable names are one on Windows, where letter case does not
// count.
bool sameVariableName(std::string_view a, std::string_view b);

// Whether the line sets the variable when the reader takes it, a byte-order
// mark before it ignored; in any letter case.
bool setsDotEnvVariable(std::string_view line, std::string_view name);

// The NAME=value lines of a .env text (LF or CRLF), a leading UTF-8
// byte-order mark ignored (Notepad writes one). Parsing stops at the first
// malformed line.
DotEnvText parseDotEnv(std::string_view text);

// Fills the environment from a .env file. A variable already present, even
// empty, is never changed. A file that is missing or unreadable is skipped; a
// malformed one is skipped whole, and the failure's message is the line to
// log: it names the file and the line that stopped it, never a value (a value
// may be the key).
Status loadDotEnv(const std::filesystem::path& file);

}  // namespace velmo

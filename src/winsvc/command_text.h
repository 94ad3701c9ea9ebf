#pragma once

#include <string>

namespace velmo {

// What a program's exit status reads as in a log line.
std::string exitStatusText(int exitCode);

// Text without the white space around it.
std::string trimmed(const std::string& text);

// Text in double quotes, with quotes, backslashes and control characters
// escaped, so a log line shows exactly where it begins and ends.
std::string quotedText(const std::string& text);

}  // namespace velmo

#pragma once

#include <string>
#include <vector>

namespace velmo {

// The process entry: .env files, command word, logging, then a one-shot
// command or a serving mode. Returns the exit status.
int runEntry(const std::vector<std::string>& args);

// The value after the last "--api-key" that has one; empty otherwise.
std::string setupKeyFrom(const std::vector<std::string>& args);

}  // namespace velmo

#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmo {

// The process entry: .env files, command word, logging, then a one-shot
// command or a serving mode. Returns the exit status.
int runEntry(const std::vector<std::string>& args);

// The running program's file as the operating system reports it; argument
// zero only when it cannot tell. On Windows argument zero is in the ANSI code
// page, which cannot name every folder (a folder named in Turkish on a
// Western code page comes out as another name), so it is never the first
// choice.
std::filesystem::path programFile(const std::vector<std::string>& args);

// The value after the last "--api-key" that has one; empty otherwise.
std::string setupKeyFrom(const std::vector<std::string>& args);

}  // namespace velmo

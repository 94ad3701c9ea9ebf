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

// Takes SIDECAR_PORT, and nothing else, from tray.env in the program's
// folder when nothing set it yet: setup leaves the service's port there for
// the tray icon, which runs with a user's rights and may not read the .env
// that holds the key.
void loadTrayPort(const std::filesystem::path& programDir);

// The value after the last "--api-key" that has one; empty otherwise.
std::string setupKeyFrom(const std::vector<std::string>& args);

}  // namespace velmo

#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "status.h"

namespace velmo {

// "setup": the one-command installation of the service, its firewall rule,
// the key file (when apiKey is not empty) and the tray icon at every logon.
// The tray icon is told the configuration's port.
void setupAutoStart(const Config& config, const std::string& apiKey);

// Clears the download marks of the program folder's programs, libraries and
// scripts, folders below included.
void unblockDir();

// The walk behind unblockDir: every file below folder whose kind carries a
// download mark worth clearing (programs, libraries, scripts), whatever the
// case of its extension. Any failure (an unreadable folder, a mark that
// cannot be removed; a file without a mark is none) is counted and the walk
// goes on. The number of failures.
int unblockFolder(const std::filesystem::path& folder,
                  const std::function<Status(const std::filesystem::path&)>& removeMark);
bool clearsDownloadMark(const std::filesystem::path& file);

// netsh's arguments that admit every inbound connection to the program.
std::vector<std::string> firewallAddArguments(const std::string& program);

}  // namespace velmo

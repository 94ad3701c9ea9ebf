#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velmo {

// "setup": the one-command installation of the service, its firewall rule,
// the key file and the tray icon at every logon.
void setupAutoStart(const std::string& apiKey);

// Clears the download marks of the program folder's programs, libraries and
// scripts, folders below included.
void unblockDir();

// The walk behind unblockDir: every file below folder whose kind carries a
// download mark worth clearing (programs, libraries, scripts), whatever the
// case of its extension. Unreadable folders are passed over.
void unblockFolder(const std::filesystem::path& folder,
                   const std::function<void(const std::filesystem::path&)>& removeMark);
bool clearsDownloadMark(const std::filesystem::path& file);

// netsh's arguments that admit every inbound connection to the program.
std::vector<std::string> firewallAddArguments(const std::string& program);

}  // namespace velmo

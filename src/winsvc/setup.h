#pragma once

#include <string>

namespace velmo {

// "setup": the one-command installation of the service, its firewall rule,
// the key file and the tray icon at every logon.
void setupAutoStart(const std::string& apiKey);

// Clears the download marks of the program folder's programs, libraries and
// scripts, folders below included.
void unblockDir();

}  // namespace velmo

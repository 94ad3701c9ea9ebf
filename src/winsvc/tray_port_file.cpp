/*
 * Replaces the tray icon's port file with a comment line and one port assignment, both ended by
 * CRLF.
 */
#include "winsvc/tray_port_file.h"

#include <string>

#include "config/config.h"
#include "platform/durable_file.h"

namespace velmo {

Status writeTrayPortFile(const std::filesystem::path& folder, int port) {
  const std::string text = std::string("# The port of the service, for the tray icon (the key stays in .env)\r\n") +
                           kPortSetting + "=" + std::to_string(port) + "\r\n";
  // The file takes its folder's access, since the tray icon reads it with a user's rights.
  return platform::replaceFileDurably(folder / kTrayPortFile, text, platform::NewFileAccess::kInherited);
}

}  // namespace velmo

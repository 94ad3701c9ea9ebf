#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/tray_facility.h"
#include "status.h"
#include "tray/icon_image.h"

namespace velmo {

// What both tray modes reach the world through, so the tests can script it.
struct TraySeams {
  platform::TrayFacility& facility;
  Clock& clock;
  // "http://localhost:<port>": the sidecar's own API on this PC.
  std::string apiBase;
  // A GET of base + path without a key; the answer does not matter.
  std::function<void(const std::string& base, const std::string& path)> httpGet;
  // Opens a web address or a file as a double click would (the default
  // browser, the program linked with the file kind), with the tray's own
  // rights, which are the user's.
  std::function<Status(const std::string& target)> openWithShell;
  // Ends the process at once with the status.
  std::function<void(int status)> endProcess;
  std::function<IconBytes()> iconBytes;
  // Clears the download marks of the program folder.
  std::function<void()> unblockDir;
};

// "http://localhost:<port>": the sidecar's API on this PC at the port the
// configuration gives the server.
std::string localApiBase(int port);

}  // namespace velmo

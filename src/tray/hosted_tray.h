#pragma once

#include <functional>
#include <string>
#include <thread>

#include "tray/tray_events.h"
#include "tray/tray_seams.h"

namespace velmo {

// The icon of a process that runs the server itself: keypad lock and unlock,
// the log page and file, and Exit, which ends the server and the process.
class HostedTray {
 public:
  // serve runs the server until drain ends it; logFilePath is the log file
  // actually opened (empty when none).
  HostedTray(TraySeams seams, std::function<void()> serve, std::function<void()> drain,
             std::function<std::string()> logFilePath);
  ~HostedTray();
  HostedTray(const HostedTray&) = delete;
  HostedTray& operator=(const HostedTray&) = delete;

  // Serves under the icon; returns when the tray facility quits by itself.
  // Without a notification area it serves in the foreground instead.
  void run();

  void onTrayReady();
  void onTrayExit();

 private:
  void handleClicks();
  void handle(platform::TrayItem item);
  void exitProgram();

  TraySeams seams_;
  std::function<void()> serve_;
  std::function<void()> drain_;
  std::function<std::string()> logFilePath_;
  platform::TrayItem lock_ = 0;
  platform::TrayItem unlock_ = 0;
  platform::TrayItem logViewer_ = 0;
  platform::TrayItem logFile_ = 0;
  platform::TrayItem exit_ = 0;
  TrayEvents events_;
  std::thread server_;
  std::thread eventThread_;
};

}  // namespace velmo

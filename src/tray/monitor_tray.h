#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tray/tray_events.h"
#include "tray/tray_seams.h"
#include "winsvc/service_control.h"

namespace velmo {

// The icon that watches and drives the installed service: its state every
// five seconds, start, stop and restart, the keypad, the logs. At most one
// per Windows logon.
class MonitorTray {
 public:
  // holdNamedMutex creates and keeps the named mutex, false when another
  // process already has it. programFolder holds the service's log file.
  MonitorTray(TraySeams seams, ServiceControl& service, std::function<bool(const std::string&)> holdNamedMutex,
              std::filesystem::path programFolder);
  ~MonitorTray();
  MonitorTray(const MonitorTray&) = delete;
  MonitorTray& operator=(const MonitorTray&) = delete;

  // Returns when the tray facility quits by itself, or at once when another
  // monitor runs in this logon.
  void run();

  void onMonitorReady();

 private:
  void refresh();
  void runTicker();
  void handleEvents();
  void handle(platform::TrayItem item);
  void toggleService();
  void restartService();
  void stopServiceAndClose();
  void closeIcon();

  TraySeams seams_;
  ServiceControl& service_;
  std::function<bool(const std::string&)> holdNamedMutex_;
  std::filesystem::path programFolder_;
  // Set while a start, stop or restart asked for from the menu runs; read
  // and written by the event thread and the first refresh only.
  bool busy_ = false;
  platform::TrayItem status_ = 0;
  platform::TrayItem toggle_ = 0;
  platform::TrayItem restart_ = 0;
  platform::TrayItem lock_ = 0;
  platform::TrayItem unlock_ = 0;
  platform::TrayItem logViewer_ = 0;
  platform::TrayItem logFile_ = 0;
  platform::TrayItem closeIcon_ = 0;
  platform::TrayItem stopAndClose_ = 0;
  TrayEvents events_;
  std::atomic<bool> stopping_{false};
  std::thread ticker_;
  std::thread eventThread_;
};

}  // namespace velmo

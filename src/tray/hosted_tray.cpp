/*
 * Runs the server and its tray icon in one process, on separate threads. run starts the server
 * thread, then gives its own thread to the tray facility, whose callbacks build the menu and pass
 * clicks to events_. A third thread takes the clicks from there and acts on them, so a slow action
 * does not hold up the click callback. The menu item fields are filled before that thread starts
 * and only read afterwards.
 */
#include "tray/hosted_tray.h"

#include <exception>

#include "logging/log_setup.h"
#include "logging/logger.h"
#include "tray/tray_actions.h"

namespace velmo {

HostedTray::HostedTray(TraySeams seams, std::function<void()> serve, std::function<void()> drain,
                       std::function<std::string()> logFilePath)
    : seams_(std::move(seams)),
      serve_(std::move(serve)),
      drain_(std::move(drain)),
      logFilePath_(std::move(logFilePath)) {}

HostedTray::~HostedTray() {
  // Closing first wakes handleClicks out of its wait; without it the join could wait forever. The
  // thread is not joinable when the icon never came up.
  events_.close();
  if (eventThread_.joinable()) eventThread_.join();
  // The server ends with the process.
  if (server_.joinable()) server_.detach();
}

void HostedTray::run() {
  seams_.unblockDir();
  // The thread holds its own copy of serve_ rather than this, because the destructor detaches it
  // and it may outlive the object.
  server_ = std::thread([serve = serve_] {
    try {
      serve();
    } catch (const std::exception& e) {
      logf("[ERROR] Server panic: %s", e.what());
    } catch (...) {
      // An exception that left the thread function would terminate the process, icon included.
      logf("[ERROR] Server panic: %s", "unknown failure");
    }
  });
  Status shown = seams_.facility.run({[this] { onTrayReady(); }, [this] { onTrayExit(); },
                                      [this](platform::TrayItem item) { return events_.click(item); }});
  if (!shown.ok()) {
    logf("[TRAY] %s — serving in the foreground", shown.message().c_str());
    server_.join();
  }
}

void HostedTray::onTrayReady() {
  platform::TrayFacility& tray = seams_.facility;
  tray.setTooltip("Velmo ZEL4 Sidecar — Running");
  if (IconBytes icon = seams_.iconBytes(); !icon.empty()) tray.setIcon(icon);

  platform::TrayItem status = tray.addMenuItem("Status: Running", "");
  tray.disable(status);
  tray.addSeparator();
  const KeypadItems keypad = addKeypadItems(tray);
  lock_ = keypad.lock;
  unlock_ = keypad.unlock;
  tray.addSeparator();
  const LogItems logs = addLogItems(tray);
  logViewer_ = logs.viewer;
  logFile_ = logs.file;
  tray.addSeparator();
  exit_ = tray.addMenuItem("Exit", "Stop Velmo ZEL4 Sidecar");

  // Started last, so handle compares clicks with item numbers that are already set.
  eventThread_ = std::thread([this] { handleClicks(); });
}

void HostedTray::onTrayExit() {
  logf("Tray exited");
  events_.close();
}

void HostedTray::handleClicks() {
  for (TrayEvent event = events_.next(); event.kind != TrayEvent::Kind::kClosed; event = events_.next()) {
    if (event.kind == TrayEvent::Kind::kClick) handle(event.item);
  }
}

void HostedTray::handle(platform::TrayItem item) {
  if (item == lock_) {
    requestKeypadLock(seams_);
  } else if (item == unlock_) {
    requestKeypadUnlock(seams_);
  } else if (item == logViewer_) {
    openLogViewer(seams_);
  } else if (item == logFile_) {
    std::string path = logFilePath_();
    openLogFile(seams_, path.empty() ? std::string(kLogFileName) : path);
  } else if (item == exit_) {
    exitProgram();
  }
}

// A sale under way finishes, and its answer goes out, before the process
// ends: the same drain as a service stop.
void HostedTray::exitProgram() {
  drain_();
  seams_.facility.quit();
  seams_.endProcess(0);
}

}  // namespace velmo

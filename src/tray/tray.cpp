#include "tray/tray.h"

#include "logging/logger.h"
#include "platform/service_query.h"

namespace velmo {

void runTrayMonitor() {}

void runTray(const std::function<void()>& run, const std::function<void()>&) {
  if (!platform::hasWindowsServices()) {
    logf("[TRAY] no notification area on this system — serving in the foreground");
  } else {
    logf("[TRAY] tray icon not available in this build; serving in the foreground");
  }
  run();
}

}  // namespace velmo

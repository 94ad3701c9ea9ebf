/*
 * Builds the two tray modes from the real platform parts and blocks in their run until the icon is
 * done. Both take their clock, HTTP, shell and process calls from localSeams.
 */
#include "tray/tray.h"

#include <cstdlib>

#include "logging/log_setup.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/single_instance.h"
#include "tray/hosted_tray.h"
#include "tray/local_api.h"
#include "tray/monitor_tray.h"
#include "winsvc/setup.h"

namespace velmo {
namespace {

// At once, as a user closing the icon expects: no destructors run while the
// server's threads still work.
void endProcessNow(int status) { std::_Exit(status); }

// The result refers to facility without owning it, so the facility must outlive the tray that
// takes these seams.
TraySeams localSeams(platform::TrayFacility& facility, const Config& config) {
  return {facility,      systemClock(), localApiBase(config.port), getWithoutKey, platform::openWithShell,
          endProcessNow, getIconBytes,  unblockDir};
}

}  // namespace

void runTrayMonitor(const Config& config) {
  std::unique_ptr<platform::TrayFacility> facility = platform::localTrayFacility();
  std::unique_ptr<ServiceControl> service = localServiceControl();
  // Declared after facility and service, so it is destroyed first and joins its threads while both
  // still exist.
  MonitorTray tray(localSeams(*facility, config), *service, platform::holdNamedMutex,
                   platform::executablePath().parent_path());
  tray.run();
}

void runTray(const Config& config, const std::function<void()>& serve, const std::function<void()>& drain) {
  std::unique_ptr<platform::TrayFacility> facility = platform::localTrayFacility();
  HostedTray tray(localSeams(*facility, config), serve, drain, logFilePath);
  tray.run();
}

}  // namespace velmo

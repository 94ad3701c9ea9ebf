#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/service_manager.h"
#include "status.h"

namespace velmo {

inline constexpr const char* kServiceName = "DozarAdi4Sidecar";
// The program's file name, as the packages install it.
inline constexpr const char* kProgramFileName = "velmo-zel4-sidecar.exe";
// The value under the machine's Run key that starts the tray at every logon.
inline constexpr const char* kTrayAutostartValue = "DozarAdi4SidecarTray";

// A user signed in at this PC may start and stop the service (the tray does,
// without elevation), never one who reaches it over the network; only
// administrators may change or delete it.
inline constexpr const char* kServiceAccessDescriptor =
    "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWRPWPLORC;;;IU)"
    "(A;;CCLCSWLOCRRC;;;SU)";

// The service as installed for the program at that path: started with no
// command word, restarted after each crash.
platform::ServiceConfig sidecarServiceConfig(const std::string& programPath);

// "install", "uninstall", "start", "stop": one-shot service control. Every
// failure is a fatal line.
void handleServiceCommand(const std::vector<std::string>& args);

// The service for this configuration: an installed one is stopped (waiting
// as long as the sale under way may take) and changed in place, never
// deleted; otherwise it is created. The failure is the whole line to log;
// the installed service is then left as it was.
Result<std::unique_ptr<platform::Service>> installOrReplace(platform::ServiceManager& manager,
                                                            const platform::ServiceConfig& config, Clock& clock);

// Locks the program folder to administrators (or ends the process with the
// reason), then installFromLockedFolder.
void installService();
// Installs or replaces the service and starts it; every failure that leaves
// the service unusable is a fatal line.
void installFromLockedFolder();
void uninstallService();
void startService();
void stopService();

// Lets every logged-on user start and stop the service; a failure is only a
// warning (the tray then asks for elevation).
void grantServiceUserControl();
// Removes the tray's start at every logon.
void removeTrayAutostart();

}  // namespace velmo

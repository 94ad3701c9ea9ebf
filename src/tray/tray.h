#pragma once

#include <functional>

#include "config/config.h"

namespace velmo {

// Tray icon that watches and controls the installed service; it reaches the
// service's API at the configured port.
void runTrayMonitor(const Config& config);

// Hosts serve under a tray icon; returns when the tray facility ends. drain
// ends the server without cutting a sale (see BuiltServer). config is the
// one the server was built with.
void runTray(const Config& config, const std::function<void()>& serve, const std::function<void()>& drain);

}  // namespace velmo

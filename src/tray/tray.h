#pragma once

#include <functional>

namespace velmo {

// Tray icon that watches and controls the installed service.
void runTrayMonitor();

// Hosts serve under a tray icon; returns when the tray facility ends. drain
// ends the server without cutting a sale (see BuiltServer).
void runTray(const std::function<void()>& serve, const std::function<void()>& drain);

}  // namespace velmo

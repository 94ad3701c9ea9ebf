#pragma once

#include <functional>

namespace velmo {

// Tray icon that watches and controls the installed service.
void runTrayMonitor();

// Hosts run under a tray icon; returns when the tray facility ends.
void runTray(const std::function<void()>& run);

}  // namespace velmo

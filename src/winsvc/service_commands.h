#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velmo {

inline constexpr const char* kServiceName = "DozarAdi4Sidecar";

// "install", "uninstall", "start", "stop": one-shot service control. Every
// failure is a fatal line.
void handleServiceCommand(const std::vector<std::string>& args);

void installService();
void uninstallService();
void startService();
void stopService();

}  // namespace velmo

#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velmo {

inline constexpr const char* kServiceName = "DozarAdi4Sidecar";

// "install", "uninstall", "start", "stop": one-shot service control.
void handleServiceCommand(const std::vector<std::string>& args);

// "setup": the one-command installation.
void setupAutoStart(const std::string& apiKey);

// Hosts run under the service control manager until the service is stopped.
void runAsService(const std::function<void()>& run);

}  // namespace velmo

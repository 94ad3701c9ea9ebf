#include "winsvc/service_commands.h"

#include "logging/logger.h"
#include "platform/service_query.h"

namespace velmo {
namespace {

[[noreturn]] void needsWindows(const std::string& word) {
  if (!platform::hasWindowsServices()) {
    fatalf("[SERVICE] \"%s\" needs Windows: the service and its installation exist only there", word.c_str());
  }
  fatalf("[SERVICE] \"%s\" is not available in this build yet", word.c_str());
}

}  // namespace

void handleServiceCommand(const std::vector<std::string>& args) { needsWindows(args.size() > 1 ? args[1] : ""); }

void setupAutoStart(const std::string&) { needsWindows("setup"); }

void runAsService(const std::function<void()>& run) {
  logf("[SERVICE] service host not available in this build; serving in the foreground");
  run();
}

}  // namespace velmo

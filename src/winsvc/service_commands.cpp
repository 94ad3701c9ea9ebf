#include "winsvc/service_commands.h"

#include "logging/logger.h"
#include "platform/service_query.h"

namespace velmo {
namespace {

[[noreturn]] void needsWindows(const std::string& word) {
  fatalf("[SERVICE] \"%s\" needs Windows: the service and its installation exist only there", word.c_str());
}

}  // namespace

void handleServiceCommand(const std::vector<std::string>& args) { needsWindows(args.size() > 1 ? args[1] : ""); }

void installService() { needsWindows("install"); }
void uninstallService() { needsWindows("uninstall"); }
void startService() { needsWindows("start"); }
void stopService() { needsWindows("stop"); }

}  // namespace velmo

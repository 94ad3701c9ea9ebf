#include "platform/service_query.h"

namespace velmo::platform {

bool isWindowsService() { return false; }

ServiceState serviceStatus(const std::string&) { return {}; }

bool hasWindowsServices() { return false; }

}  // namespace velmo::platform

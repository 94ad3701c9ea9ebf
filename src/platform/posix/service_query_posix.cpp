/*
 * Answers no to both questions about Windows services.
 */
#include "platform/service_query.h"

namespace velmo::platform {

bool isWindowsService() { return false; }

bool hasWindowsServices() { return false; }

}  // namespace velmo::platform

#include "platform/single_instance.h"

namespace velmo::platform {

// Only the Windows tray needs one instance per logon, and there is no tray
// here: every process is the first.
bool holdNamedMutex(const std::string&) { return true; }

}  // namespace velmo::platform

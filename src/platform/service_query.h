#pragma once

#include <string>

namespace velmo::platform {

struct ServiceState {
  bool installed = false;
  bool running = false;
};

// True when the service control manager started this process; a failed query
// counts as false. Always false where there are no Windows services.
bool isWindowsService();

// False on systems without the Windows service control manager.
bool hasWindowsServices();

}  // namespace velmo::platform

#pragma once

#include <string>

namespace velmo::platform {

// Creates the named mutex and holds it until the process ends. False when it
// already existed: another process of this logon holds it.
bool holdNamedMutex(const std::string& name);

}  // namespace velmo::platform

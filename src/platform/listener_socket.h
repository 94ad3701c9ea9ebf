#pragma once

#include <cstdint>

namespace velmo::platform {

// Socket options of the HTTP listener: a restarted program may bind again at
// once, but no second process may share the port.
void setListenerOptions(std::uintptr_t socket);

}  // namespace velmo::platform

/*
 * Turns errno into text; call it directly after the failure.
 */
#include <cerrno>
#include <cstring>

#include "platform/socket_error.h"

namespace velmo::platform {

std::string lastSocketError() { return std::strerror(errno); }

}  // namespace velmo::platform

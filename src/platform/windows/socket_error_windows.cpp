/*
 * Turns the calling thread's last Winsock error into the system's text.
 */
#include <winsock2.h>

#include <system_error>

#include "platform/socket_error.h"

namespace velmo::platform {

std::string lastSocketError() { return std::system_category().message(WSAGetLastError()); }

}  // namespace velmo::platform

#include <winsock2.h>

#include "platform/listener_socket.h"

namespace velmo::platform {

void setListenerOptions(std::uintptr_t socket) {
  // On Windows SO_REUSEADDR lets another process steal the port; exclusive
  // use is the safe choice and still allows an immediate rebind.
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof yes);
}

}  // namespace velmo::platform

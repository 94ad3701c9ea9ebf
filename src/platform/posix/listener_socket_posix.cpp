#include <sys/socket.h>

#include "platform/listener_socket.h"

namespace velmo::platform {

void setListenerOptions(std::uintptr_t socket) {
  int yes = 1;
  // SO_REUSEADDR only: SO_REUSEPORT would let a second sidecar listen on the
  // same port and take half of the requests.
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace velmo::platform

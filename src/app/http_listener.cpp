#include "app/http_listener.h"

#include "platform/listener_socket.h"
#include "platform/socket_error.h"

namespace velmo {

void configureListener(httplib::Server& server) {
  server.set_socket_options([](socket_t sock) { platform::setListenerOptions(static_cast<std::uintptr_t>(sock)); });
  // Replies go out as two writes (head, then body); with Nagle's algorithm the
  // body waits for the client's delayed acknowledgement, about 40 ms per
  // request on a kept-alive connection. Accepted sockets inherit the option.
  server.set_tcp_nodelay(true);
}

Status bindAllInterfaces(httplib::Server& server, int port) {
  if (server.bind_to_port("::", port)) return Status::OK();
  std::string error = platform::lastSocketError();
  // No IPv6 on this machine: IPv4 alone.
  if (server.bind_to_port("0.0.0.0", port)) return Status::OK();
  std::string v4error = platform::lastSocketError();
  if (!v4error.empty()) error = v4error;
  return Status::IOError("listen tcp :" + std::to_string(port) + ": bind: " + error);
}

}  // namespace velmo

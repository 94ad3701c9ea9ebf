#include "app/http/http_listener.h"

#include "logging/failure_log.h"
#include "logging/logger.h"
#include "platform/connection_socket.h"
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

Listener::Listener(OpenFrontDoor open, int port) : open_(std::move(open)), port_(port) {}

Status Listener::run() {
  for (;;) {
    Status stopped = listenOnce();
    std::lock_guard lock(mu_);
    if (closed_) return Status::OK();
    if (!stopped.ok()) return stopped;
  }
}

// OK when the accept that failed only lost one connection.
Status Listener::listenOnce() {
  FrontDoor* door;
  {
    std::lock_guard lock(mu_);
    if (closed_) return Status::OK();
    std::erase_if(retired_, [](const std::unique_ptr<FrontDoor>& retired) { return retired->idle(); });
    if (current_) retired_.push_back(std::move(current_));
    current_ = open_();
    door = current_.get();
  }
  if (Status bound = bindAllInterfaces(*door, port_); !bound.ok()) return bound;
  bool closedOnPurpose = false;
  try {
    closedOnPurpose = door->listen_after_bind();
  } catch (...) {
    logCaughtException("listener");
    return Status::IOError("listener stopped");
  }
  if (closedOnPurpose || door->closing()) return Status::OK();
  const int code = platform::lastSocketErrorCode();
  const std::string error = platform::lastSocketError();
  if (!platform::isTransientAcceptError(code)) return Status::IOError("accept: " + error);
  logf("[ERROR] accept failed: %s; listening again", error.c_str());
  return Status::OK();
}

void Listener::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  if (current_) current_->close();
}

}  // namespace velmo

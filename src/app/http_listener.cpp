#include "app/http_listener.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/listener_socket.h"
#include "platform/socket_error.h"

namespace velmo {
namespace {

class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      ++active_;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(mu_);
      if (--active_ == 0) idle_.notify_all();
    }).detach();
  }

  void shutdown() override {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return active_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int active_ = 0;
};

constexpr auto kNoLimit = std::chrono::hours(24 * 365);

}  // namespace

void configureListener(httplib::Server& server) {
  server.new_task_queue = [] { return new ThreadPerConnection(); };
  server.set_socket_options([](socket_t sock) { platform::setListenerOptions(static_cast<std::uintptr_t>(sock)); });
  // Replies go out as two writes (head, then body); with Nagle's algorithm the
  // body waits for the client's delayed acknowledgement, about 40 ms per
  // request on a kept-alive connection. Accepted sockets inherit the option.
  server.set_tcp_nodelay(true);
  server.set_read_timeout(kNoLimit);
  server.set_write_timeout(kNoLimit);
  server.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(kNoLimit).count());
  server.set_keep_alive_max_count(static_cast<size_t>(1) << 30);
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

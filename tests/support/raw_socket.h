#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace velmo::testing {

// A loopback port nobody listens on now.
int freeLoopbackPort();

// A plain TCP connection to 127.0.0.1, for saying what an HTTP client would
// never say: nothing at all, half a request, or a reset.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& bytes);
  // Everything received until the peer closes or `limit` passes.
  std::string receive(std::chrono::milliseconds limit);
  // True when the peer closed (or reset) the connection within `limit`.
  bool closedWithin(std::chrono::milliseconds limit);
  // Ends the connection with a reset instead of an orderly close.
  void reset();

 private:
  std::uintptr_t socket_;
  bool connected_ = false;
};

}  // namespace velmo::testing

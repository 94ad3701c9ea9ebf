#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmo::testing {

// A loopback port nobody listens on now.
int freeLoopbackPort();

// What came back on a raw connection.
struct RawReply {
  int status = 0;     // 0: no complete response head came
  std::string head;   // status line and headers, without the blank line
  std::string body;   // as much of the body as came (Content-Length bounds it)
  bool closed = false;  // the server had closed or reset the connection by the end of the reply
};

// A plain TCP connection to 127.0.0.1, for requests no HTTP client would
// send: a head without its body, bytes one at a time, thousands of headers,
// a reset.
// Every wait has a limit, so a server that does not answer fails the test
// instead of hanging it.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Sends all the bytes unless the peer goes away or takes nothing for the
  // limit; true when all of them were handed to the kernel.
  bool send(std::string_view bytes, std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Reads until one whole response (head and Content-Length body) came, the
  // server closed, or the limit passed.
  RawReply readReply(std::chrono::milliseconds limit);

  // True when the server closes or resets the connection within the limit;
  // whatever it sends before that is dropped.
  bool closedWithin(std::chrono::milliseconds limit);

  // True when bytes (or the end of the stream) are waiting to be read.
  bool readable() const;

  void close();
  // Ends the sending side only (a FIN); the replies can still be read.
  void finishSending();
  // Ends the connection with a reset instead of an orderly close.
  void reset();

 private:
  // One read into received_; false on a limit, an end or a reset.
  bool readMore(std::chrono::steady_clock::time_point deadline);

  std::uintptr_t socket_ = 0;
  bool open_ = false;
  bool ended_ = false;
  std::string received_;
};

// Sends one request on a connection of its own and reads the reply.
RawReply rawRequest(int port, std::string_view request,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace velmo::testing

#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <httplib.h>

#include "config/front_door_limits.h"
#include "platform/clock.h"
#include "platform/connection_socket.h"

namespace velmo {

// One accepted connection as the HTTP library reads and writes it, under the
// front door's limits: a request must arrive whole within the read timeout of
// its first byte, and every write must find room within the write timeout.
// What a request is and how far it got is its Exchange's, not the stream's.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t socket, const FrontDoorLimits& limits, Clock& clock);

  const std::string& peerIp() const { return peer_.ip; }
  int peerPort() const { return peer_.port; }
  // Time since the current request's first byte arrived.
  Clock::duration requestElapsed() const { return clock_.now() - requestStarted_; }

  // Waits up to `limit` for the first byte of the next request, looking every
  // second whether `stopping` says the server is closing. True when it came;
  // the request's read deadline starts then.
  bool awaitRequest(std::chrono::seconds limit, const std::function<bool()>& stopping);

  // Closes the connection under its worker, who then ends it (to make room
  // at the cap; asked from the listener's thread).
  void giveWay();
  bool gaveWay() const { return gaveWay_; }

  // The request is read; its handler's time is not limited.
  void requestRead() { deadline_.reset(); }
  // The read deadline passed. A head it cuts off after its request line ends
  // there, so the request can be answered 408.
  bool timedOut() const { return timedOut_; }

  // The peer has not closed its side.
  bool peerConnected() const;
  // The connection was reset or failed: the client is gone. A client that
  // only ended its sending after a whole request still waits for the answer.
  bool peerGone() const;

  // Why the last read found nothing: the peer ended its sending, or the
  // connection failed (else, and unless timedOut, the bytes were not what
  // the library expected).
  bool peerEnded() const { return peerEnded_; }
  bool readFailed() const { return readFailed_; }

  // The next write is an answer's head whose whole body follows at once:
  // both go out in one send.
  void bodyFollowsHead() { holdNextWrite_ = true; }
  // The answer is written: anything held goes out now.
  void answerEnded();

  // The current request's head as it was received, up to kHeadRecordLimit
  // bytes: header values exactly as sent, before the library's decoding.
  const std::string& rawHead() const { return head_; }
  static constexpr size_t kHeadRecordLimit = 16 * 1024;

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return socket_; }

 private:
  bool fill();
  ssize_t readHead(char* ptr, size_t size);
  bool nextHeadLine();
  bool refuseHead();
  bool endHeadAtDeadline();
  bool takeLine();
  void record(const std::string& line);
  ssize_t sendSome(const char* ptr, size_t size);
  bool sendHeld();

  socket_t socket_;
  platform::SocketEndpoint peer_;
  platform::SocketEndpoint local_;
  const FrontDoorLimits& limits_;
  Clock& clock_;
  std::optional<Clock::time_point> deadline_;
  Clock::time_point requestStarted_{};
  bool timedOut_ = false;
  std::atomic<bool> gaveWay_{false};
  // The head is handed on a line at a time (see readHead).
  bool headComplete_ = false;
  bool lastHeadLine_ = false;
  bool onRequestLine_ = true;
  bool headRefused_ = false;
  bool peerEnded_ = false;
  bool readFailed_ = false;
  bool midLine_ = false;  // the line being handed on is the rest of a longer one
  std::string line_;
  size_t linePos_ = 0;
  std::string head_;
  bool holdNextWrite_ = false;
  std::string held_;
  std::array<char, 4096> buffer_{};
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace velmo

#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace velmo::testing {

// A bare event-source client for "/logs/stream" over a plain socket, so a test
// decides when it reads (or stops reading) and sees the bytes as sent.
class SseClient {
 public:
  // Connects, asks for the stream and reads the response head. A receive
  // buffer size other than 0 is set before connecting, which keeps what the
  // kernel holds for a client that stops reading small.
  explicit SseClient(int port, int receiveBuffer = 0);
  ~SseClient();
  SseClient(const SseClient&) = delete;
  SseClient& operator=(const SseClient&) = delete;

  int status() const { return status_; }
  // First value of a response header (name compared without case); empty if absent.
  std::string header(const std::string& name) const;
  // The port the server sees this client on.
  int localPort() const { return localPort_; }

  // The next event's data (its data fields joined with line breaks); none when
  // nothing came within the limit or the stream ended.
  std::optional<std::string> next(std::chrono::milliseconds limit);
  // Events up to and including the first one holding the fragment; empty when
  // it did not come within the limit.
  std::vector<std::string> until(const std::string& fragment, std::chrono::milliseconds limit);
  // Events until none has come for `quiet`.
  std::vector<std::string> drain(std::chrono::milliseconds quiet);

  // The event text as sent (chunk framing removed), field names included.
  const std::string& text() const { return body_; }

  void close();

 private:
  bool readMore(std::chrono::steady_clock::time_point deadline);
  void decodeChunks();
  void splitEvents();

  int fd_ = -1;
  int localPort_ = 0;
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string raw_;   // received, not yet decoded
  std::string body_;  // decoded
  size_t eventsEnd_ = 0;
  bool ended_ = false;
  std::deque<std::string> events_;
};

}  // namespace velmo::testing

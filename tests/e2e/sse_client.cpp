/*
 * Opens the event stream over a plain socket and turns its bytes into events in three stages.
 * readMore appends received bytes to raw_, decodeChunks moves complete chunks into body_, and
 * splitEvents queues complete events in events_. next drives these stages until an event is ready,
 * and until and drain are built on next. Bytes are read from the socket only inside the
 * constructor and these calls, so a test that makes none leaves the data waiting in the kernel.
 */
#include "e2e/sse_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace velmo::testing {
namespace {

// Stops at 0, since a negative timeout would make poll wait forever.
int millisUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

SseClient::SseClient(int port, int receiveBuffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("cannot connect to the sidecar");
  }
  // addr is reused: after this call it holds this end of the connection, with the port the kernel
  // chose.
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  localPort_ = ntohs(addr.sin_port);

  std::string request = "GET /logs/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nAccept: text/event-stream\r\n\r\n";
  ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  size_t headEnd;
  while ((headEnd = raw_.find("\r\n\r\n")) == std::string::npos) {
    if (!readMore(deadline)) throw std::runtime_error("no response head from the sidecar");
  }
  std::istringstream head(raw_.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  // From "HTTP/1.1 200 OK" the text after the first space is parsed, and stoi stops at the next
  // space, giving 200.
  status_ = std::stoi(line.substr(line.find(' ') + 1));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    headers_.emplace_back(line.substr(0, colon), line.substr(line.find_first_not_of(' ', colon + 1)));
  }
  raw_.erase(0, headEnd + 4);
  // The first chunks may have arrived together with the head. They are decoded now, because next
  // reads the socket before it decodes and would otherwise wait for more while holding them.
  decodeChunks();
}

SseClient::~SseClient() { close(); }

void SseClient::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

std::string SseClient::header(const std::string& name) const {
  for (const auto& [key, value] : headers_) {
    if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

// False means a timeout, a failure or the end of the stream; after an end, ended_ makes each
// further call return at once.
bool SseClient::readMore(std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0 || ended_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, millisUntil(deadline)) <= 0) return false;
  char buffer[16384];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  raw_.append(buffer, static_cast<size_t>(n));
  return true;
}

// Chunked transfer coding: hex size, CRLF, data, CRLF; size 0 ends it.
void SseClient::decodeChunks() {
  for (;;) {
    // For "5\r\nhello\r\n" sizeEnd is 1 and the size 5, so 1 + 2 + 5 + 2 = 10 bytes are needed;
    // the data starts at 3, and all 10 are erased.
    size_t sizeEnd = raw_.find("\r\n");
    if (sizeEnd == std::string::npos) return;
    // The size is hexadecimal: "1a" means 26 bytes.
    size_t size = std::stoul(raw_.substr(0, sizeEnd), nullptr, 16);
    if (size == 0) {
      ended_ = true;
      return;
    }
    // An incomplete chunk stays in raw_ untouched, size line included, and is parsed again after
    // the next read.
    if (raw_.size() < sizeEnd + 2 + size + 2) return;
    body_.append(raw_, sizeEnd + 2, size);
    raw_.erase(0, sizeEnd + 2 + size + 2);
  }
}

// Events end with an empty line; of their fields only data is kept, the way
// a browser fills an event's data.
void SseClient::splitEvents() {
  size_t end;
  // eventsEnd_ marks how far body_ has been split. The text before it is not erased, because
  // text() hands out the whole stream.
  while ((end = body_.find("\n\n", eventsEnd_)) != std::string::npos) {
    std::istringstream block(body_.substr(eventsEnd_, end - eventsEnd_));
    eventsEnd_ = end + 2;
    std::string line, data;
    bool any = false;
    while (std::getline(block, line)) {
      if (line.rfind("data:", 0) != 0) continue;
      std::string value = line.substr(5);
      // Just one space after the colon belongs to the syntax; further ones are part of the data.
      if (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // "data: a" followed by "data: b" gives "a\nb", with no break after the last line.
      data += (any ? "\n" : "") + value;
      any = true;
    }
    // any tells an event with empty data, which is queued as an empty string, from a block without
    // data fields, such as a comment, which is dropped.
    if (any) events_.push_back(data);
  }
}

// Events already received are handed out before the socket is touched, so they come back even with
// a limit of 0.
std::optional<std::string> SseClient::next(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    splitEvents();
    if (!events_.empty()) {
      std::string event = std::move(events_.front());
      events_.pop_front();
      return event;
    }
    if (!readMore(deadline)) return std::nullopt;
    decodeChunks();
  }
}

// The limit covers the whole search, each call to next getting just the time that is left. Events
// passed over are consumed, even when the fragment never comes and the result is empty.
std::vector<std::string> SseClient::until(const std::string& fragment, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::string> seen;
  while (auto event = next(std::chrono::duration_cast<std::chrono::milliseconds>(
             deadline - std::chrono::steady_clock::now()))) {
    seen.push_back(*event);
    if (event->find(fragment) != std::string::npos) return seen;
  }
  return {};
}

// The quiet time starts afresh with each event, so the whole call can last much longer than quiet.
std::vector<std::string> SseClient::drain(std::chrono::milliseconds quiet) {
  std::vector<std::string> seen;
  while (auto event = next(quiet)) seen.push_back(*event);
  return seen;
}

}  // namespace velmo::testing

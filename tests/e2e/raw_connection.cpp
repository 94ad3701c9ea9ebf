/*
 * Talks to the program over a plain blocking TCP socket, so that a test controls the exact bytes
 * sent and sees when the connection ends. Incoming bytes pass through readMore into received_,
 * from which readReply cuts one head and body at a time; what is left over stays there for the
 * next reply. ended_ is set once the stream has ended or failed, and it is what tells an end from
 * a timeout when readMore returns false.
 */
#include "e2e/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace velmo::testing {
namespace {

// Never goes below 0, because poll takes a negative timeout as waiting without end.
int millisUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The Content-Length of a response head; none when it has no such header.
std::optional<size_t> contentLength(const std::string& head) {
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    auto colon = line.find(':');
    // strncasecmp compares just the characters before the colon, so a shorter name such as
    // "Content" would match too; requiring the colon at 14, the length of "Content-Length", rules
    // that out.
    if (colon == std::string::npos || ::strncasecmp(line.c_str(), "Content-Length", colon) != 0 || colon != 14) {
      continue;
    }
    // stoul skips the space after the colon and stops at the trailing carriage return, so " 42\r"
    // gives 42.
    return std::stoul(line.substr(colon + 1));
  }
  return std::nullopt;
}

}  // namespace

RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot connect to the sidecar");
  }
}

RawConnection::~RawConnection() { close(); }

void RawConnection::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

// The limit applies to each wait for room in the socket, not to the whole send. False can
// therefore come after part of the bytes has gone out.
bool RawConnection::send(std::string_view bytes, std::chrono::milliseconds limit) {
  while (!bytes.empty()) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE would
    // end the test process. MSG_DONTWAIT keeps a large send from blocking past the poll.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool RawConnection::readMore(std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0 || ended_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, millisUntil(deadline)) <= 0) return false;
  char buffer[16384];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    // An end of stream or a reset (Linux hands out the bytes that came before
    // a reset first).
    ended_ = true;
    return false;
  }
  received_.append(buffer, static_cast<size_t>(n));
  return true;
}

RawReply RawConnection::readReply(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  RawReply reply;
  size_t headEnd;
  while ((headEnd = received_.find("\r\n\r\n")) == std::string::npos) {
    if (!readMore(deadline)) {
      // On a timeout closed is false and the partial head stays in received_, so a later call can
      // finish it.
      reply.closed = ended_;
      return reply;
    }
  }
  reply.head = received_.substr(0, headEnd);
  auto space = reply.head.find(' ');
  // For "HTTP/1.1 404 Not Found" atoi starts after the first space and stops at the next one,
  // giving 404.
  reply.status = space == std::string::npos ? 0 : std::atoi(reply.head.c_str() + space + 1);
  received_.erase(0, headEnd + 4);

  auto length = contentLength(reply.head);
  // Without a Content-Length the body runs until the connection ends or the limit passes.
  while (!length || received_.size() < *length) {
    if (!readMore(deadline)) break;
  }
  // With a length of 10 and 25 bytes received, the body takes 10 and the other 15 stay for the
  // next reply.
  size_t taken = length ? std::min(*length, received_.size()) : received_.size();
  reply.body = received_.substr(0, taken);
  received_.erase(0, taken);
  reply.closed = ended_;
  return reply;
}

// Throws away whatever arrives, including bytes already held, since just the end of the connection
// matters here.
bool RawConnection::closedWithin(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (readMore(deadline)) received_.clear();
  return ended_;
}

// An end of stream counts as readable too, as poll reports it; bytes already in received_ do not.
bool RawConnection::readable() const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

RawReply rawRequest(int port, std::string_view request, std::chrono::milliseconds limit) {
  RawConnection connection(port);
  // The result is not looked at, so a reply the server gives before taking the whole request is
  // still read.
  connection.send(request, limit);
  return connection.readReply(limit);
}

}  // namespace velmo::testing

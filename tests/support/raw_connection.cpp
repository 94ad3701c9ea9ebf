/*
 * Speaks raw TCP to a loopback server through one set of calls for Winsock and POSIX sockets.
 * Sending and reading first poll the socket with a time limit, so a silent peer ends in a false or
 * partial result. readMore is the one place that receives: it appends to received_, from which
 * readReply cuts a head and a body, leaving surplus bytes for the next reply. open_ tells whether
 * this side still holds the socket, ended_ whether the stream from the peer is over.
 */
#include "support/raw_connection.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace velmo::testing {
namespace {

#ifdef _WIN32
using Native = SOCKET;
constexpr int kSendFlags = 0;
void closeNative(Native s) { closesocket(s); }
int pollOne(pollfd& entry, int ms) { return WSAPoll(&entry, 1, ms); }
bool interrupted() { return WSAGetLastError() == WSAEWOULDBLOCK; }
#else
using Native = int;
// MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that would
// end the test program; MSG_DONTWAIT keeps send from blocking after the poll.
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
void closeNative(Native s) { ::close(s); }
int pollOne(pollfd& entry, int ms) { return ::poll(&entry, 1, ms); }
bool interrupted() { return errno == EAGAIN || errno == EINTR; }
#endif

Native native(std::uintptr_t s) { return static_cast<Native>(s); }

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// Never negative, because poll takes a negative timeout as no limit at all. A passed deadline
// gives 0, which only checks the socket.
int millisUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The Content-Length of a response head; none when it has no such header.
std::optional<size_t> contentLength(const std::string& head) {
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    if (!startsWithIgnoringCase(line, "Content-Length:")) continue;
    // "Content-Length:" is 15 characters long; stoul skips the space after it and stops at the
    // carriage return that getline leaves.
    return std::stoul(line.substr(15));
  }
  return std::nullopt;
}

}  // namespace

int freeLoopbackPort() {
  Native s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // Port 0 lets the system pick a free port, which getsockname then reads back. Nothing reserves
  // it once the socket is closed.
  sockaddr_in address = loopback(0);
  ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  closeNative(s);
  return ntohs(address.sin_port);
}

RawConnection::RawConnection(int port) {
  Native s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = loopback(port);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // The destructor does not run when a constructor throws, so the socket is closed here.
    closeNative(s);
    throw std::runtime_error("cannot connect to the server");
  }
  socket_ = static_cast<std::uintptr_t>(s);
  open_ = true;
}

RawConnection::~RawConnection() { close(); }

void RawConnection::close() {
  if (!open_) return;
  closeNative(native(socket_));
  open_ = false;
}

void RawConnection::reset() {
  if (!open_) return;
  // Lingering switched on with a time of 0 makes the close drop unsent data and send a reset.
  linger abort{1, 0};
  setsockopt(native(socket_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
  close();
}

void RawConnection::finishSending() {
  if (!open_) return;
#ifdef _WIN32
  ::shutdown(native(socket_), SD_SEND);
#else
  ::shutdown(native(socket_), SHUT_WR);
#endif
}

bool RawConnection::send(std::string_view bytes, std::chrono::milliseconds limit) {
  while (!bytes.empty()) {
    if (!open_) return false;
    pollfd p{native(socket_), POLLOUT, 0};
    // The limit holds for each wait, not for the whole call: it starts anew whenever the peer has
    // taken some bytes.
    if (pollOne(p, static_cast<int>(limit.count())) <= 0) return false;
    auto n = ::send(native(socket_), bytes.data(), static_cast<int>(bytes.size()), kSendFlags);
    if (n < 0 && interrupted()) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool RawConnection::readMore(std::chrono::steady_clock::time_point deadline) {
  if (!open_ || ended_) return false;
  pollfd p{native(socket_), POLLIN, 0};
  if (pollOne(p, millisUntil(deadline)) <= 0) return false;
  char buffer[16384];
  auto n = ::recv(native(socket_), buffer, sizeof buffer, 0);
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
      reply.closed = ended_;
      return reply;
    }
  }
  reply.head = received_.substr(0, headEnd);
  auto space = reply.head.find(' ');
  // In "HTTP/1.1 404 Not Found" the first space is at 8, and atoi reads 404 from position 9 up to
  // the next space.
  reply.status = space == std::string::npos ? 0 : std::atoi(reply.head.c_str() + space + 1);
  received_.erase(0, headEnd + 4);

  auto length = contentLength(reply.head);
  // Without a Content-Length the body runs until the stream ends or the deadline passes.
  while (!length || received_.size() < *length) {
    if (!readMore(deadline)) break;
  }
  // With a length of 5 and 8 bytes received, the body takes 5 and the other 3 stay for the next
  // call.
  size_t taken = length ? std::min(*length, received_.size()) : received_.size();
  reply.body = received_.substr(0, taken);
  received_.erase(0, taken);
  reply.closed = ended_;
  return reply;
}

bool RawConnection::closedWithin(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (readMore(deadline)) received_.clear();
  // The loop also stops at the deadline; ended_ tells the two cases apart.
  return ended_;
}

// Asks the socket alone, without waiting; bytes already held in received_ do not count.
bool RawConnection::readable() const {
  if (!open_) return false;
  pollfd p{native(socket_), POLLIN, 0};
  return pollOne(p, 0) > 0;
}

RawReply rawRequest(int port, std::string_view request, std::chrono::milliseconds limit) {
  RawConnection connection(port);
  connection.send(request, limit);
  return connection.readReply(limit);
}

}  // namespace velmo::testing

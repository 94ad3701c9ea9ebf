/*
 * Wraps the POSIX socket calls for one connection: waiting, non-blocking reads and writes,
 * keep-alive, endpoints and closing. Both waits go through one poll helper, and the two tests for
 * a closed or failed peer share one peek that leaves the data in place. Calls interrupted by a
 * signal are repeated, so callers of the waits, reads and writes don't see EINTR. Error codes
 * travel in errno, which the next system call may overwrite.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/connection_socket.h"

namespace velmo::platform {
namespace {

int fd(std::uintptr_t socket) { return static_cast<int>(socket); }

// A limit of 0 only asks for the present state, which peek relies on.
SocketWait waitFor(std::uintptr_t socket, short events, std::chrono::milliseconds limit) {
  pollfd entry{fd(socket), events, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return SocketWait::TimedOut;
  if (ready < 0) return SocketWait::Failed;
  // A closed or failed peer still counts as readable: the read that follows
  // tells which.
  if ((entry.revents & events) == 0 && (entry.revents & POLLNVAL) != 0) return SocketWait::Failed;
  return SocketWait::Ready;
}

SocketEndpoint endpointOf(const sockaddr_storage& address, socklen_t length) {
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  // The numeric flags keep this from asking a name server, which could block; the port comes back
  // as text, "8080", and is turned into 8080.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return {};
  }
  return {host, std::atoi(service)};
}

}  // namespace

SocketWait waitReadable(std::uintptr_t socket, std::chrono::milliseconds limit) {
  return waitFor(socket, POLLIN, limit);
}

SocketWait waitWritable(std::uintptr_t socket, std::chrono::milliseconds limit) {
  return waitFor(socket, POLLOUT, limit);
}

void makeNonBlocking(std::uintptr_t socket) {
  // The flags are read first because F_SETFL replaces the whole set; the other flags must survive.
  const int flags = ::fcntl(fd(socket), F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd(socket), F_SETFL, flags | O_NONBLOCK);
}

// Returns the count read, 0 when the peer has ended its side, kWouldBlock when nothing is there
// yet, and recv's -1 for a failure.
long receiveSome(std::uintptr_t socket, char* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::recv(fd(socket), buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kWouldBlock;
  return static_cast<long>(n);
}

long sendSome(std::uintptr_t socket, const char* data, std::size_t size) {
  ssize_t n;
  do {
    // May take fewer bytes than given, so the caller sends the rest. Without MSG_NOSIGNAL, writing
    // to a closed peer would raise SIGPIPE, which ends the process by default.
    n = ::send(fd(socket), data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kWouldBlock;
  return static_cast<long>(n);
}

// A silent peer is given up after about idle + interval * probes: 60 s, 10 s and 5 probes make 110
// s.
void enableKeepAlive(std::uintptr_t socket, std::chrono::seconds idle, std::chrono::seconds interval, int probes) {
  int yes = 1;
  int idleSeconds = static_cast<int>(idle.count());
  int intervalSeconds = static_cast<int>(interval.count());
  setsockopt(fd(socket), SOL_SOCKET, SO_KEEPALIVE, &yes, sizeof yes);
  setsockopt(fd(socket), IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
  setsockopt(fd(socket), IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
  setsockopt(fd(socket), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

SocketEndpoint peerEndpoint(std::uintptr_t socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return endpointOf(address, length);
}

SocketEndpoint localEndpoint(std::uintptr_t socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return endpointOf(address, length);
}

namespace {

enum class Peek { Data, Ended, Failed, Nothing };

// What a read would find now, without taking it.
Peek peek(std::uintptr_t socket) {
  if (waitReadable(socket, std::chrono::milliseconds(0)) != SocketWait::Ready) return Peek::Nothing;
  char byte;
  ssize_t n;
  do {
    // MSG_PEEK leaves the byte for the real read; MSG_DONTWAIT keeps a blocking socket from
    // stalling here.
    n = ::recv(fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return Peek::Data;
  if (n == 0) return Peek::Ended;
  return errno == EAGAIN || errno == EWOULDBLOCK ? Peek::Nothing : Peek::Failed;
}

}  // namespace

// Unread data hides the end: a peer that sent 10 bytes and closed is reported only once those are
// read.
bool peerHasClosed(std::uintptr_t socket) {
  const Peek found = peek(socket);
  return found == Peek::Ended || found == Peek::Failed;
}

bool connectionFailed(std::uintptr_t socket) { return peek(socket) == Peek::Failed; }

void closeConnection(std::uintptr_t socket) {
  ::shutdown(fd(socket), SHUT_RDWR);
  ::close(fd(socket));
}

// Wakes a thread blocked on the socket but keeps the descriptor open, so its number can't pass to
// another connection while that thread still uses it. closeConnection must still follow.
void interruptConnection(std::uintptr_t socket) { ::shutdown(fd(socket), SHUT_RDWR); }

int lastSocketErrorCode() { return errno; }

bool isTransientAcceptError(int code) {
  switch (code) {
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENOBUFS:
    case ENOMEM:
    case ENFILE:
    // EMFILE and ENFILE last until some descriptor is closed, so an immediate retry may fail the
    // same way.
    case EMFILE:
    case EINTR:
    case EAGAIN:
      return true;
    default:
      return false;
  }
}

}  // namespace velmo::platform

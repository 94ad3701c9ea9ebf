/*
 * Wraps Winsock calls on one connected socket: waiting, non-blocking transfer, keep-alive,
 * endpoints, peer checks and closing. Sockets travel as plain integers and become SOCKET handles
 * only at each call, and no state is kept here, so the caller owns the socket until
 * closeConnection. Waits go through one poll helper, and the two peer checks share a peek that
 * leaves pending bytes for the next real read.
 */
#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <cstdlib>

#include "platform/connection_socket.h"

namespace velmo::platform {
namespace {

SOCKET handle(std::uintptr_t socket) { return static_cast<SOCKET>(socket); }

SocketWait waitFor(std::uintptr_t socket, short events, std::chrono::milliseconds limit) {
  WSAPOLLFD entry{handle(socket), events, 0};
  // One entry is polled, so the result is 1 when the socket has something to report, 0 on timeout
  // and negative when the poll itself fails.
  int ready = WSAPoll(&entry, 1, static_cast<INT>(limit.count()));
  if (ready == 0) return SocketWait::TimedOut;
  if (ready < 0) return SocketWait::Failed;
  // An error or hang-up without the requested event still counts as Ready, so the caller's next
  // read or write meets the condition; only an invalid socket is turned into Failed.
  if ((entry.revents & events) == 0 && (entry.revents & POLLNVAL) != 0) return SocketWait::Failed;
  return SocketWait::Ready;
}

SocketEndpoint endpointOf(const sockaddr_storage& address, int length) {
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  // The numeric flags avoid any name lookup, so this does not wait on DNS; the port comes back as
  // text, "8080" becoming 8080.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return {};
  }
  return {host, std::atoi(service)};
}

// Winsock takes lengths as int: a 3 GB request is cut to 2147483647 bytes, so callers must go by
// the count returned, not the size they asked for.
int clampedSize(std::size_t size) { return size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size); }

}  // namespace

SocketWait waitReadable(std::uintptr_t socket, std::chrono::milliseconds limit) {
  return waitFor(socket, POLLRDNORM, limit);
}

SocketWait waitWritable(std::uintptr_t socket, std::chrono::milliseconds limit) {
  return waitFor(socket, POLLWRNORM, limit);
}

void makeNonBlocking(std::uintptr_t socket) {
  u_long enabled = 1;
  ioctlsocket(handle(socket), FIONBIO, &enabled);
}

long receiveSome(std::uintptr_t socket, char* buffer, std::size_t size) {
  int n = recv(handle(socket), buffer, clampedSize(size), 0);
  // A non-blocking socket with nothing to read is not an error and gets its own result; 0 still
  // means the peer ended its side.
  if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return kWouldBlock;
  return n;
}

long sendSome(std::uintptr_t socket, const char* data, std::size_t size) {
  int n = send(handle(socket), data, clampedSize(size), 0);
  if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return kWouldBlock;
  return n;
}

void enableKeepAlive(std::uintptr_t socket, std::chrono::seconds idle, std::chrono::seconds interval, int) {
  // Windows retries ten times, a number no socket option changes before
  // Windows 10; idle time and interval are what matter.
  tcp_keepalive settings{};
  settings.onoff = 1;
  // Winsock expects milliseconds here, so an idle time of 30 seconds is passed as 30000.
  settings.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(idle).count());
  settings.keepaliveinterval = static_cast<ULONG>(std::chrono::milliseconds(interval).count());
  DWORD returned = 0;
  WSAIoctl(handle(socket), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned, nullptr, nullptr);
}

SocketEndpoint peerEndpoint(std::uintptr_t socket) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (getpeername(handle(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return endpointOf(address, length);
}

SocketEndpoint localEndpoint(std::uintptr_t socket) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (getsockname(handle(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return endpointOf(address, length);
}

namespace {

enum class Peek { Data, Ended, Failed, Nothing };

// What a read would find now, without taking it.
Peek peek(std::uintptr_t socket) {
  // The zero limit keeps the peek from blocking even on a blocking socket.
  if (waitReadable(socket, std::chrono::milliseconds(0)) != SocketWait::Ready) return Peek::Nothing;
  char byte;
  int n = recv(handle(socket), &byte, 1, MSG_PEEK);
  if (n > 0) return Peek::Data;
  if (n == 0) return Peek::Ended;
  return WSAGetLastError() == WSAEWOULDBLOCK ? Peek::Nothing : Peek::Failed;
}

}  // namespace

bool peerHasClosed(std::uintptr_t socket) {
  const Peek found = peek(socket);
  // Unread bytes hide a close: while some are pending the peek finds Data, and this stays false
  // until they have been read.
  return found == Peek::Ended || found == Peek::Failed;
}

bool connectionFailed(std::uintptr_t socket) { return peek(socket) == Peek::Failed; }

void closeConnection(std::uintptr_t socket) {
  shutdown(handle(socket), SD_BOTH);
  closesocket(handle(socket));
}

// Ends traffic both ways but keeps the handle open, so its number cannot be reused while another
// thread still uses it; closeConnection must still follow.
void interruptConnection(std::uintptr_t socket) { shutdown(handle(socket), SD_BOTH); }

int lastSocketErrorCode() { return WSAGetLastError(); }

bool isTransientAcceptError(int code) {
  // These codes concern one aborted connection, an interrupted call or a passing shortage of
  // sockets or buffers; the listener itself remains usable.
  switch (code) {
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAEINTR:
    case WSAEWOULDBLOCK:
    case WSAEMFILE:
    case WSAENOBUFS:
    case WSATRY_AGAIN:
      return true;
    default:
      return false;
  }
}

}  // namespace velmo::platform

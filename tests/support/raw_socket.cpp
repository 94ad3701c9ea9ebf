/*
 * Opens a loopback TCP connection and moves plain bytes over it, without looking at their meaning.
 * A failed connect does not throw but is kept in connected_, for the test to check. Both receive
 * and closedWithin work out one deadline at the start and poll for the time left before each read,
 * so a peer that trickles bytes cannot stretch the limit. The object holds one socket handle at a
 * time, which the destructor closes.
 */
#include "support/raw_socket.h"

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

namespace velmo::testing {
namespace {

#ifdef _WIN32
using Native = SOCKET;
void closeNative(Native s) { closesocket(s); }
int pollOne(pollfd* entry, int ms) { return WSAPoll(entry, 1, ms); }
#else
using Native = int;
void closeNative(Native s) { ::close(s); }
int pollOne(pollfd* entry, int ms) { return ::poll(entry, 1, ms); }
#endif

Native native(std::uintptr_t s) { return static_cast<Native>(s); }

}  // namespace

int freeLoopbackPort() {
  Native s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  // The port stays 0 from the empty initialiser, so bind picks a free one and getsockname tells
  // which.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  closeNative(s);
  return ntohs(address.sin_port);
}

RawConnection::RawConnection(int port) {
  Native s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  socket_ = static_cast<std::uintptr_t>(s);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

RawConnection::~RawConnection() { closeNative(native(socket_)); }

bool RawConnection::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // The kernel may take only part of the bytes, so the next round goes on from what was sent.
    auto n = ::send(native(socket_), bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::string RawConnection::receive(std::chrono::milliseconds limit) {
  std::string received;
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
    // With a limit of 2000 ms and bytes arriving after 1500, the next poll waits at most 500.
    // Whatever came before the limit is still returned.
    if (left.count() <= 0) return received;
    pollfd entry{native(socket_), POLLIN, 0};
    if (pollOne(&entry, static_cast<int>(left.count())) <= 0) return received;
    char buffer[4096];
    auto n = ::recv(native(socket_), buffer, sizeof buffer, 0);
    if (n <= 0) return received;
    received.append(buffer, static_cast<size_t>(n));
  }
}

bool RawConnection::closedWithin(std::chrono::milliseconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{native(socket_), POLLIN, 0};
    if (pollOne(&entry, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    // 0 is an orderly end and a negative result an error such as a reset; both count as closed.
    // Bytes that arrive earlier are dropped.
    if (::recv(native(socket_), buffer, sizeof buffer, 0) <= 0) return true;
  }
}

void RawConnection::reset() {
  // A linger time of 0 makes the close below send a reset.
  linger abort{1, 0};
  setsockopt(native(socket_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
  closeNative(native(socket_));
  // A new, unconnected socket takes the place of the closed one, so the destructor does not close
  // the old handle a second time, when its number may already belong to another socket.
  socket_ = static_cast<std::uintptr_t>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  connected_ = false;
}

}  // namespace velmo::testing

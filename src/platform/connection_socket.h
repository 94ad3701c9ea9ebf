#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmo::platform {

// The accepted connections of the HTTP listener: waits with a limit, and
// reads and writes that never block past what a wait promised.

enum class SocketWait { Ready, TimedOut, Failed };

SocketWait waitReadable(std::uintptr_t socket, std::chrono::milliseconds limit);
SocketWait waitWritable(std::uintptr_t socket, std::chrono::milliseconds limit);

// Reads and writes on the socket return at once from now on: kWouldBlock
// where they would have had to wait. A wait above then says when to try again.
void makeNonBlocking(std::uintptr_t socket);
inline constexpr long kWouldBlock = -2;

// Bytes received (more than zero), zero once the peer has closed, kWouldBlock
// when nothing has come yet, below zero otherwise on an error.
long receiveSome(std::uintptr_t socket, char* buffer, std::size_t size);
// Bytes sent, kWouldBlock when there is no room yet, below zero otherwise on
// an error; never raises a signal.
long sendSome(std::uintptr_t socket, const char* data, std::size_t size);

// TCP keep-alive, so a peer that vanished without closing is noticed.
void enableKeepAlive(std::uintptr_t socket, std::chrono::seconds idle, std::chrono::seconds interval, int probes);

struct SocketEndpoint {
  std::string ip;
  int port = 0;
};
SocketEndpoint peerEndpoint(std::uintptr_t socket);
SocketEndpoint localEndpoint(std::uintptr_t socket);

// True when the peer has closed its side: the socket reads as ready with
// nothing left to read.
bool peerHasClosed(std::uintptr_t socket);

// True when reading the socket reports an error, a reset by the peer above
// all; a peer that only ended its sending (and may still read) is not one.
bool connectionFailed(std::uintptr_t socket);

void closeConnection(std::uintptr_t socket);

// Ends the connection in both directions without releasing the socket, from
// any thread: its owner's wait wakes, and the owner closes it.
void interruptConnection(std::uintptr_t socket);

// The code of the last socket error of this thread, and whether a failed
// accept with that code only lost one connection (a peer that reset before it
// was accepted, a short shortage of memory or handles) rather than the
// listening socket itself.
int lastSocketErrorCode();
bool isTransientAcceptError(int code);

}  // namespace velmo::platform

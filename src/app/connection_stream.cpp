/*
 * Carries HTTP requests over one socket, with time limits and a record of each request's head.
 * awaitRequest opens a round: it resets the per-request state, waits for the first bytes and sets
 * the deadline. read then serves bytes from buffer_, where begin_ to end_ marks what is still
 * unread, and calls fill when that range is empty.
 */
#include "app/connection_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/connection_socket.h"

namespace velmo {
namespace {

using std::chrono::milliseconds;

std::uintptr_t handle(socket_t socket) { return static_cast<std::uintptr_t>(socket); }

milliseconds remainingUntil(Clock::time_point deadline, Clock::time_point now) {
  if (deadline <= now) return milliseconds(0);
  // Rounded up, so 0.4 ms left becomes a wait of 1 ms; rounding down would give 0 and a busy loop
  // until the deadline.
  return std::chrono::ceil<milliseconds>(deadline - now);
}

}  // namespace

ConnectionStream::ConnectionStream(socket_t socket, const FrontDoorLimits& limits, Clock& clock)
    : socket_(socket),
      peer_(platform::peerEndpoint(handle(socket))),
      local_(platform::localEndpoint(handle(socket))),
      limits_(limits),
      clock_(clock) {}

bool ConnectionStream::awaitRequest(std::chrono::seconds limit, const std::function<bool()>& stopping) {
  timedOut_ = false;
  closeAfterAnswer_ = false;
  headAccepted_ = false;
  headComplete_ = false;
  head_.clear();
  // Bytes left over from the previous read already belong to the next request, so there is nothing
  // to wait for.
  if (begin_ == end_) {
    const Clock::time_point giveUp = clock_.now() + limit;
    for (;;) {
      if (stopping()) return false;
      const Clock::time_point now = clock_.now();
      if (now >= giveUp) {
        timedOut_ = true;
        return false;
      }
      // Waits at most a second at a time, so a stop request is noticed soon even on a long idle
      // limit.
      milliseconds slice = std::min(remainingUntil(giveUp, now), milliseconds(1000));
      platform::SocketWait ready = platform::waitReadable(handle(socket_), slice);
      if (ready == platform::SocketWait::Failed) return false;
      if (ready == platform::SocketWait::Ready) break;
    }
  }
  requestStarted_ = clock_.now();
  // One deadline covers all reads of the request, so a client that sends a byte now and then does
  // not extend it.
  deadline_ = requestStarted_ + limits_.readTimeout;
  return true;
}

// Overwrites the buffer from its start, so it may be called only when no unread bytes remain.
bool ConnectionStream::fill() {
  milliseconds wait = milliseconds(limits_.readTimeout);
  if (deadline_) wait = remainingUntil(*deadline_, clock_.now());
  if (platform::waitReadable(handle(socket_), wait) != platform::SocketWait::Ready) {
    timedOut_ = deadline_.has_value();
    return false;
  }
  long n = platform::receiveSome(handle(socket_), buffer_.data(), buffer_.size());
  if (n <= 0) return false;
  begin_ = 0;
  end_ = static_cast<size_t>(n);
  return true;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (begin_ == end_ && !fill()) return -1;
  size_t n = std::min(size, end_ - begin_);
  std::memcpy(ptr, buffer_.data() + begin_, n);
  begin_ += n;
  record(ptr, n);
  return static_cast<ssize_t>(n);
}

// The head ends at the first empty line; the body that follows is not kept.
void ConnectionStream::record(const char* data, size_t size) {
  if (headComplete_) return;
  size_t room = kHeadRecordLimit - std::min(head_.size(), kHeadRecordLimit);
  // The empty line may be split between two reads, so the search steps back 3 bytes: with 100
  // recorded, it starts at 97 and finds a "\r\n\r" completed by the new "\n".
  size_t searchFrom = head_.size() >= 3 ? head_.size() - 3 : 0;
  head_.append(data, std::min(size, room));
  if (head_.find("\r\n\r\n", searchFrom) != std::string::npos || head_.size() >= kHeadRecordLimit) {
    headComplete_ = true;
  }
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  if (platform::waitWritable(handle(socket_), milliseconds(limits_.writeTimeout)) != platform::SocketWait::Ready) {
    return -1;
  }
  // One send only; the caller has to deal with a result smaller than size.
  return platform::sendSome(handle(socket_), ptr, size);
}

bool ConnectionStream::is_readable() const {
  // Unread buffered bytes count first, since the socket itself may have nothing more to offer.
  return begin_ != end_ || platform::waitReadable(handle(socket_), milliseconds(0)) == platform::SocketWait::Ready;
}

// Room to write, and the peer has not gone: a closed peer leaves the socket
// readable with nothing to read.
bool ConnectionStream::is_writable() const {
  if (platform::waitWritable(handle(socket_), milliseconds(limits_.writeTimeout)) != platform::SocketWait::Ready) {
    return false;
  }
  return peerConnected();
}

bool ConnectionStream::peerConnected() const { return !platform::peerHasClosed(handle(socket_)); }

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = peer_.ip;
  port = peer_.port;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = local_.ip;
  port = local_.port;
}

}  // namespace velmo

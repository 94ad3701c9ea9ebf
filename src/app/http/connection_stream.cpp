#include "app/http/connection_stream.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "platform/connection_socket.h"

namespace velmo {
namespace {

using std::chrono::milliseconds;

std::uintptr_t handle(socket_t socket) { return static_cast<std::uintptr_t>(socket); }

// A head line is handed on in pieces of at most this; the HTTP library
// refuses lines far shorter.
constexpr size_t kHeadPieceBytes = 16 * 1024;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "Range:", in any letter case, blanks before the colon allowed.
bool isRangeField(std::string_view line) {
  constexpr std::string_view kName = "range";
  if (line.size() <= kName.size() || !equalsIgnoringCase(line.substr(0, kName.size()), kName)) return false;
  size_t colon = line.find_first_not_of(" \t", kName.size());
  return colon != std::string_view::npos && line[colon] == ':';
}

bool endsWithCrLf(std::string_view line) { return line.size() >= 2 && line.substr(line.size() - 2) == "\r\n"; }

// "Name :" or "Na me:": a field name is a token, and a blank is none of it.
bool fieldNameHasBlank(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;  // no field at all: the library refuses it
  return line.substr(0, colon).find_first_of(" \t") != std::string_view::npos;
}

milliseconds remainingUntil(Clock::time_point deadline, Clock::time_point now) {
  if (deadline <= now) return milliseconds(0);
  return std::chrono::ceil<milliseconds>(deadline - now);
}

}  // namespace

ConnectionStream::ConnectionStream(socket_t socket, const FrontDoorLimits& limits, Clock& clock)
    : socket_(socket),
      peer_(platform::peerEndpoint(handle(socket))),
      local_(platform::localEndpoint(handle(socket))),
      limits_(limits),
      clock_(clock) {
  platform::makeNonBlocking(handle(socket));
}

bool ConnectionStream::awaitRequest(std::chrono::seconds limit, const std::function<bool()>& stopping) {
  timedOut_ = false;
  headComplete_ = false;
  lastHeadLine_ = false;
  onRequestLine_ = true;
  headRefused_ = false;
  midLine_ = false;
  peerEnded_ = false;
  readFailed_ = false;
  line_.clear();
  linePos_ = 0;
  head_.clear();
  if (begin_ == end_) {
    const Clock::time_point giveUp = clock_.now() + limit;
    for (;;) {
      if (stopping()) return false;
      const Clock::time_point now = clock_.now();
      if (now >= giveUp) {
        timedOut_ = true;
        return false;
      }
      milliseconds slice = std::min(remainingUntil(giveUp, now), milliseconds(1000));
      platform::SocketWait ready = platform::waitReadable(handle(socket_), slice);
      if (ready == platform::SocketWait::Failed) return false;
      if (ready == platform::SocketWait::Ready) break;
    }
  }
  requestStarted_ = clock_.now();
  deadline_ = requestStarted_ + limits_.readTimeout;
  return true;
}

bool ConnectionStream::fill() {
  long n = platform::receiveSome(handle(socket_), buffer_.data(), buffer_.size());
  if (n == platform::kWouldBlock) {
    milliseconds wait = milliseconds(limits_.readTimeout);
    if (deadline_) wait = remainingUntil(*deadline_, clock_.now());
    if (platform::waitReadable(handle(socket_), wait) != platform::SocketWait::Ready) {
      timedOut_ = deadline_.has_value();
      return false;
    }
    n = platform::receiveSome(handle(socket_), buffer_.data(), buffer_.size());
  }
  if (n == 0) peerEnded_ = true;
  if (n < 0 && n != platform::kWouldBlock) readFailed_ = true;
  if (n <= 0) return false;
  begin_ = 0;
  end_ = static_cast<size_t>(n);
  return true;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (!headComplete_) return readHead(ptr, size);
  if (begin_ == end_ && !fill()) return -1;
  size_t n = std::min(size, end_ - begin_);
  std::memcpy(ptr, buffer_.data() + begin_, n);
  begin_ += n;
  return static_cast<ssize_t>(n);
}

// The head goes to the HTTP library a line at a time, without its Range
// fields: no answer here is ever partial, and the library would answer a
// malformed range 416 before the key is checked.
ssize_t ConnectionStream::readHead(char* ptr, size_t size) {
  if (linePos_ == line_.size() && !nextHeadLine()) return -1;
  size_t n = std::min(size, line_.size() - linePos_);
  std::memcpy(ptr, line_.data() + linePos_, n);
  linePos_ += n;
  if (linePos_ == line_.size() && lastHeadLine_) headComplete_ = true;
  return static_cast<ssize_t>(n);
}

// A head line the library would read differently from a proxy in front, or
// from this stream, ends the head: the library then answers 400 and the
// connection closes. A line ended by a lone LF would end the head here while
// the library, which ends lines only at CRLF, waited for more; a blank
// within a field's name would let the library keep a field ("Idempotency-Key
// ") that no check of ours looks at.
bool ConnectionStream::nextHeadLine() {
  if (headRefused_) return false;
  for (;;) {
    const bool continued = midLine_;
    line_.clear();
    linePos_ = 0;
    const bool whole = takeLine();
    if (!whole && timedOut_) return endHeadAtDeadline();
    if (line_.empty()) return false;
    record(line_);
    if (!whole) return true;
    const bool requestLine = onRequestLine_;
    if (!midLine_) onRequestLine_ = false;
    // The library refuses a request line without its CRLF itself.
    if (requestLine) return true;
    if (!midLine_ && !endsWithCrLf(line_)) return refuseHead();
    if (continued) return true;
    if (fieldNameHasBlank(line_)) return refuseHead();
    if (line_ == "\r\n") {
      lastHeadLine_ = true;
      return true;
    }
    if (!isRangeField(line_)) return true;
  }
}

// A head the read deadline cut off after its request line ends with the
// lines that came whole (the piece of the next is dropped): the HTTP library
// then hands the request over, and it is answered 408. Before the request
// line is whole there is nothing to answer.
bool ConnectionStream::endHeadAtDeadline() {
  if (onRequestLine_ || midLine_) return false;
  line_ = "\r\n";
  linePos_ = 0;
  lastHeadLine_ = true;
  return true;
}

bool ConnectionStream::refuseHead() {
  headRefused_ = true;
  return false;
}

// Takes bytes up to the next line end, or a piece of a longer line; false
// when the stream ended or timed out first.
bool ConnectionStream::takeLine() {
  while (line_.size() < kHeadPieceBytes) {
    if (begin_ == end_ && !fill()) return false;
    const char* start = buffer_.data() + begin_;
    const size_t available = std::min(end_ - begin_, kHeadPieceBytes - line_.size());
    const void* lineEnd = std::memchr(start, '\n', available);
    const size_t taken = lineEnd != nullptr ? static_cast<const char*>(lineEnd) - start + 1 : available;
    line_.append(start, taken);
    begin_ += taken;
    if (lineEnd != nullptr) {
      midLine_ = false;
      return true;
    }
  }
  midLine_ = true;
  return true;
}

// The head as it came, Range fields included, up to the record's limit.
void ConnectionStream::record(const std::string& line) {
  const size_t room = kHeadRecordLimit - std::min(head_.size(), kHeadRecordLimit);
  head_.append(line, 0, std::min(line.size(), room));
}

// An answer whose body is known goes out in one send with its head: two
// sends cost a second system call, and the peer a second wake-up.
ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  if (holdNextWrite_) {
    holdNextWrite_ = false;
    held_.assign(ptr, size);
    return static_cast<ssize_t>(size);
  }
  if (!held_.empty()) {
    held_.append(ptr, size);
    const bool sent = sendHeld();
    return sent ? static_cast<ssize_t>(size) : -1;
  }
  return sendSome(ptr, size);
}

bool ConnectionStream::sendHeld() {
  size_t offset = 0;
  while (offset < held_.size()) {
    ssize_t n = sendSome(held_.data() + offset, held_.size() - offset);
    if (n < 0) break;
    offset += static_cast<size_t>(n);
  }
  const bool sent = offset == held_.size();
  held_.clear();
  return sent;
}

// What fits now; else what fits once the peer makes room, within the limit.
ssize_t ConnectionStream::sendSome(const char* ptr, size_t size) {
  long n = platform::sendSome(handle(socket_), ptr, size);
  if (n != platform::kWouldBlock) return n;
  if (platform::waitWritable(handle(socket_), milliseconds(limits_.writeTimeout)) != platform::SocketWait::Ready) {
    return -1;
  }
  n = platform::sendSome(handle(socket_), ptr, size);
  return n == platform::kWouldBlock ? 0 : n;
}

void ConnectionStream::answerEnded() {
  holdNextWrite_ = false;
  if (!held_.empty()) sendHeld();
}

bool ConnectionStream::is_readable() const {
  return linePos_ < line_.size() || begin_ != end_ || platform::waitReadable(handle(socket_), milliseconds(0)) == platform::SocketWait::Ready;
}

// Room to write, and the peer has not gone: a closed peer leaves the socket
// readable with nothing to read.
bool ConnectionStream::is_writable() const {
  if (platform::waitWritable(handle(socket_), milliseconds(limits_.writeTimeout)) != platform::SocketWait::Ready) {
    return false;
  }
  return peerConnected();
}

void ConnectionStream::giveWay() {
  gaveWay_ = true;
  platform::interruptConnection(handle(socket_));
}

bool ConnectionStream::peerConnected() const { return !platform::peerHasClosed(handle(socket_)); }

bool ConnectionStream::peerGone() const { return platform::connectionFailed(handle(socket_)); }

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = peer_.ip;
  port = peer_.port;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = local_.ip;
  port = local_.port;
}

}  // namespace velmo

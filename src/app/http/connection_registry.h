#pragma once

#include <atomic>
#include <list>
#include <mutex>

#include "app/http/connection_stream.h"

namespace velmo {

// An open connection as the registry weighs it at the cap: whether it may be
// closed to make room for a new one. It may when it has never presented the
// key and is between requests or has not yet sent a head the library took (a
// peer that ends its head in a way the library does not must not hold a
// place). Asked from the listener's thread.
class OpenConnection {
 public:
  explicit OpenConnection(ConnectionStream& stream) : stream_(stream) {}

  // A request on it carried the API key: it is a keyed client's for good.
  void keyPresented() { keyed_ = true; }
  // From a head the library took until its answer has gone, it is busy.
  void requestTaken() { busy_ = true; }
  void betweenRequests() { busy_ = false; }

  bool canGiveWay() const { return !keyed_ && !busy_ && !stream_.gaveWay(); }
  ConnectionStream& stream() { return stream_; }

 private:
  ConnectionStream& stream_;
  std::atomic<bool> keyed_{false};
  std::atomic<bool> busy_{false};
};

// The places under the connection cap and the connections holding them. At
// the cap, the oldest connection that has never presented the key and is
// between requests gives its place to the new one: keyless peers that keep
// knocking can never keep a keyed client out.
class ConnectionRegistry {
 public:
  explicit ConnectionRegistry(int cap) : cap_(cap) {}

  enum class Place { Free, GivenUp, None };
  // A place for a connection about to be served: a free one, or the place of
  // a keyless connection that is closed now (GivenUp); None at the cap.
  Place reserve();
  // A reserved place that no connection took (no worker could start).
  void release();

  // The connection of a reserved place, while it is served.
  void enter(OpenConnection& connection);
  void leave(OpenConnection& connection);

 private:
  std::mutex mu_;
  const int cap_;
  int held_ = 0;
  std::list<OpenConnection*> open_;  // oldest first
};

}  // namespace velmo

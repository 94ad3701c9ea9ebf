#pragma once

#include <list>
#include <mutex>

#include "app/http/connection_stream.h"

namespace velmo {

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
  void enter(ConnectionStream& stream);
  void leave(ConnectionStream& stream);

 private:
  std::mutex mu_;
  const int cap_;
  int held_ = 0;
  std::list<ConnectionStream*> open_;  // oldest first
};

}  // namespace velmo

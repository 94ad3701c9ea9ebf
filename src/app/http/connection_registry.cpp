#include "app/http/connection_registry.h"

#include <algorithm>

namespace velmo {

ConnectionRegistry::Place ConnectionRegistry::reserve() {
  std::lock_guard lock(mu_);
  if (held_ < cap_) {
    ++held_;
    return Place::Free;
  }
  auto victim = std::find_if(open_.begin(), open_.end(),
                             [](const ConnectionStream* stream) { return !stream->gaveWay() && stream->canGiveWay(); });
  if (victim == open_.end()) return Place::None;
  // Its place passes to the new connection; its worker ends it.
  (*victim)->giveWay();
  return Place::GivenUp;
}

void ConnectionRegistry::release() {
  std::lock_guard lock(mu_);
  --held_;
}

void ConnectionRegistry::enter(ConnectionStream& stream) {
  std::lock_guard lock(mu_);
  open_.push_back(&stream);
}

void ConnectionRegistry::leave(ConnectionStream& stream) {
  std::lock_guard lock(mu_);
  open_.remove(&stream);
  if (!stream.gaveWay()) --held_;
}

}  // namespace velmo

/*
 * Counts places under the cap apart from the list of served connections, since a place is reserved
 * before its connection enters.
 */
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
                             [](const OpenConnection* connection) { return connection->canGiveWay(); });
  if (victim == open_.end()) return Place::None;
  // Its place passes to the new connection; its worker ends it.
  (*victim)->stream().giveWay();
  return Place::GivenUp;
}

void ConnectionRegistry::release() {
  std::lock_guard lock(mu_);
  --held_;
}

void ConnectionRegistry::enter(OpenConnection& connection) {
  std::lock_guard lock(mu_);
  open_.push_back(&connection);
}

void ConnectionRegistry::leave(OpenConnection& connection) {
  std::lock_guard lock(mu_);
  open_.remove(&connection);
  // At a cap of 8, a GivenUp reserve leaves held_ at 8; lowering it here too would free a place
  // the newcomer holds.
  if (!connection.stream().gaveWay()) --held_;
}

}  // namespace velmo

/*
 * Drops events and refuses to register a source; unregistering succeeds because there is nothing
 * to remove.
 */
#include "platform/event_log.h"

namespace velmo::platform {

void reportEvent(EventKind, const std::string&) {}

Status registerEventSource(const std::filesystem::path&) {
  return Status::Unavailable("the Application log exists only on Windows");
}

Status unregisterEventSource() { return Status::OK(); }

}  // namespace velmo::platform

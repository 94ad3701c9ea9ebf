/*
 * Refuses at once with Unavailable; the handler is never called.
 */
#include "platform/service_dispatcher.h"

namespace velmo::platform {

Status runServiceDispatcher(const std::string&, ServiceHandler&) {
  return Status::Unavailable("the service control manager exists only on Windows");
}

}  // namespace velmo::platform

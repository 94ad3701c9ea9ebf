#include "winsvc/service_host.h"

#include "logging/logger.h"

namespace velmo {

void runAsService(const std::function<void()>& serve, const std::function<void()>&) {
  logf("[SERVICE] service host not available in this build; serving in the foreground");
  serve();
}

}  // namespace velmo

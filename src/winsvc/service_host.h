#pragma once

#include <functional>

namespace velmo {

// Hosts the server under the service control manager until the service is
// stopped. serve runs on a worker of its own; drain, called on a stop or a
// shutdown, returns once the register operation under way has ended.
void runAsService(const std::function<void()>& serve, const std::function<void()>& drain);

}  // namespace velmo

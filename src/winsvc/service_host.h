#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/service_dispatcher.h"

namespace velmo {

// The service handler: reports running at once (the server was assembled
// before the process connected to the service control manager), serves on a
// worker of its own, and on a stop, shutdown or pre-shutdown request reports
// stop-pending while the server drains and then closes its store, then
// stopped: the service control manager may end the process once it is told.
class dozarAdi4SidecarService final : public platform::ServiceHandler {
 public:
  dozarAdi4SidecarService(std::function<void()> run, std::function<void()> drain, Clock& clock,
                          std::function<void()> closeStore = {});

  void Execute(const std::vector<std::string>& args, platform::ServiceRequests& requests,
               platform::ServiceStatusReports& status) override;

 private:
  void stopAfterDrain(platform::ServiceStatusReports& status);

  std::function<void()> run_;
  std::function<void()> drain_;
  Clock& clock_;
  std::function<void()> closeStore_;
};

// A fatal line of the service also goes to the system's Application log, as
// an error under the program's source: a service that cannot start shows
// there, where a chain's monitoring looks.
void reportFatalLinesToEventLog();

// Hosts the server under the service control manager until the service is
// stopped. serve runs on a worker of its own; drain, called on a stop or a
// shutdown, returns once the register operation under way has ended;
// closeStore runs after it, before the service is reported stopped.
void runAsService(const std::function<void()>& serve, const std::function<void()>& drain,
                  const std::function<void()>& closeStore);

}  // namespace velmo

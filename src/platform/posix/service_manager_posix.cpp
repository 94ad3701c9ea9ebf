/*
 * Provides a service system whose connect always fails, so callers get an ordinary Status to
 * handle and never a manager.
 */
#include "platform/service_manager.h"

namespace velmo::platform {
namespace {

class NoServiceSystem final : public ServiceSystem {
 public:
  Result<std::unique_ptr<ServiceManager>> connect(ManagerAccess) override {
    return Status::Unavailable("the service control manager exists only on Windows");
  }
};

}  // namespace

ServiceSystem& localServiceSystem() {
  static NoServiceSystem system;
  return system;
}

}  // namespace velmo::platform

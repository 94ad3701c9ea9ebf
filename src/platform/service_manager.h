#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "status.h"

namespace velmo::platform {

// Every failure below carries Windows' own text as its message and Windows'
// error number as its system code; these are the numbers callers act on.
inline constexpr std::uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr std::uint32_t kErrorServiceMarkedForDelete = 1072;

// A start refused because the service runs already.
inline bool isAlreadyRunning(const Status& status) { return status.systemCode() == kErrorServiceAlreadyRunning; }

// A change refused because the service is marked for deletion: it is gone
// once the last handle to it is closed.
inline bool isMarkedForDelete(const Status& status) { return status.systemCode() == kErrorServiceMarkedForDelete; }

enum class ServiceRunState { kStopped, kStartPending, kStopPending, kRunning, kOther };

// What a connection to the service control manager may do.
enum class ManagerAccess { kConnect, kAll };

// What an opened service may do; combine with |.
enum ServiceRights : unsigned {
  kQueryStatus = 1,
  kStart = 2,
  kStop = 4,
  kDelete = 8,
  kChangeConfig = 16,
  kAllRights = 0xffff,
};

struct RestartAfter {
  std::chrono::seconds delay;
};

struct ServiceConfig {
  std::string name;
  std::string displayName;
  std::string description;
  std::string commandLine;  // program path, quoted when it holds a space
  std::vector<RestartAfter> recovery;  // first failure, second, then every later one
  std::chrono::seconds failureCountReset{0};
};

// One opened service; closed when it goes.
class Service {
 public:
  virtual ~Service() = default;
  virtual Result<ServiceRunState> queryState() = 0;
  virtual Status start() = 0;
  virtual Status sendStop() = 0;
  // Marks the service for deletion; Windows removes it once it has stopped.
  virtual Status remove() = 0;
  // Gives an installed service the configuration create would give it (own
  // process, automatic start, errors ignored, LocalSystem, the program).
  virtual Status reconfigure(const ServiceConfig& config) = 0;
  virtual Status setDescription(const std::string& description) = 0;
  virtual Status setRecovery(const std::vector<RestartAfter>& restarts, std::chrono::seconds resetAfter) = 0;
  // How long a computer shutdown waits for the service to stop.
  virtual Status setPreshutdownTimeout(std::chrono::milliseconds timeout) = 0;
};

// One connection to the service control manager; closed when it goes.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // NotFound when no service has the name.
  virtual Result<std::unique_ptr<Service>> open(const std::string& name, unsigned rights) = 0;
  // Own process, started automatically at boot, errors ignored, LocalSystem.
  virtual Result<std::unique_ptr<Service>> create(const ServiceConfig& config) = 0;
};

// The door to the service control manager.
class ServiceSystem {
 public:
  virtual ~ServiceSystem() = default;
  virtual Result<std::unique_ptr<ServiceManager>> connect(ManagerAccess access) = 0;
};

// The local machine's service control manager; where there is none every
// connect fails with a text that says so.
ServiceSystem& localServiceSystem();

}  // namespace velmo::platform

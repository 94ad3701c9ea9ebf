/*
 * Opens, creates and controls Windows services through the service control manager.
 * localServiceSystem is the way in: its connect gives a manager, whose open or create gives a
 * service, and both objects own their Windows handle and close it when destroyed. A failed call
 * becomes a Status with Windows' text and number. Starting and stopping only set the change going,
 * so a caller that needs the outcome has to follow it with queryState.
 */
#include <windows.h>

#include "platform/service_manager.h"
#include "platform/windows/system_message.h"
#include "platform/windows/wide_text.h"

namespace velmo::platform {
namespace {

using FailureKind = Status (*)(std::string);

// A failure with Windows' text and number.
Status failureOf(DWORD code, FailureKind kind = Status::Unavailable) {
  return kind(systemMessage(code)).withSystemCode(code);
}

// The failure of the call just made.
Status lastError(FailureKind kind = Status::Unavailable) { return failureOf(GetLastError(), kind); }

// The argument, the Windows call itself, is evaluated first, so lastError reads the error that
// call left.
Status succeeded(BOOL ok) { return ok ? Status::OK() : lastError(); }

DWORD accessOf(unsigned rights) {
  // The full set maps to SERVICE_ALL_ACCESS, which covers more than the five rights below;
  // kQueryStatus | kStop gives just SERVICE_QUERY_STATUS | SERVICE_STOP.
  if (rights == kAllRights) return SERVICE_ALL_ACCESS;
  DWORD access = 0;
  if (rights & kQueryStatus) access |= SERVICE_QUERY_STATUS;
  if (rights & kStart) access |= SERVICE_START;
  if (rights & kStop) access |= SERVICE_STOP;
  if (rights & kDelete) access |= DELETE;
  if (rights & kChangeConfig) access |= SERVICE_CHANGE_CONFIG;
  return access;
}

ServiceRunState runStateOf(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return ServiceRunState::kStopped;
    case SERVICE_START_PENDING: return ServiceRunState::kStartPending;
    case SERVICE_STOP_PENDING: return ServiceRunState::kStopPending;
    case SERVICE_RUNNING: return ServiceRunState::kRunning;
    // The paused state and the pending pause and continue states end up here.
    default: return ServiceRunState::kOther;
  }
}

class WindowsService final : public Service {
 public:
  explicit WindowsService(SC_HANDLE handle) : handle_(handle) {}
  ~WindowsService() override { CloseServiceHandle(handle_); }
  // A copy would close the same handle twice.
  WindowsService(const WindowsService&) = delete;
  WindowsService& operator=(const WindowsService&) = delete;

  Result<ServiceRunState> queryState() override {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(handle_, &status)) return lastError();
    return runStateOf(status.dwCurrentState);
  }

  // Success can come while the service is still start-pending; a service that already runs counts
  // as a failure.
  Status start() override { return succeeded(StartServiceW(handle_, 0, nullptr)); }

  Status sendStop() override {
    SERVICE_STATUS status{};
    // ControlService insists on a status to fill in, which is dropped here. Success means the stop
    // was delivered, not that the service has stopped.
    return succeeded(ControlService(handle_, SERVICE_CONTROL_STOP, &status));
  }

  // Windows only marks the service for deletion; the entry goes once the service has stopped and
  // every open handle to it, this one included, is closed.
  Status remove() override { return succeeded(DeleteService(handle_)); }

  Status reconfigure(const ServiceConfig& config) override {
    const std::wstring program = toWide(config.commandLine);
    const std::wstring displayName = toWide(config.displayName);
    // An empty list (two terminating zeros) removes any dependencies.
    const wchar_t noDependencies[2] = {L'\0', L'\0'};
    // Unlike in create, a null here means "leave unchanged", so the account and the empty
    // dependency list are spelled out.
    return succeeded(ChangeServiceConfigW(handle_, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                          SERVICE_ERROR_NORMAL, program.c_str(), L"", nullptr, noDependencies,
                                          L"LocalSystem", L"", displayName.c_str()));
  }

  Status setDescription(const std::string& description) override {
    std::wstring text = toWide(description);
    SERVICE_DESCRIPTIONW info{text.data()};
    return succeeded(ChangeServiceConfig2W(handle_, SERVICE_CONFIG_DESCRIPTION, &info));
  }

  Status setRecovery(const std::vector<RestartAfter>& restarts, std::chrono::seconds resetAfter) override {
    std::vector<SC_ACTION> actions;
    for (const RestartAfter& restart : restarts) {
      // SC_ACTION counts in milliseconds, so a delay of 5 becomes 5000; the reset period below
      // stays in seconds.
      actions.push_back({SC_ACTION_RESTART, static_cast<DWORD>(restart.delay.count() * 1000)});
    }
    SERVICE_FAILURE_ACTIONSW info{};
    info.dwResetPeriod = static_cast<DWORD>(resetAfter.count());
    info.cActions = static_cast<DWORD>(actions.size());
    info.lpsaActions = actions.data();
    return succeeded(ChangeServiceConfig2W(handle_, SERVICE_CONFIG_FAILURE_ACTIONS, &info));
  }

  Status setPreshutdownTimeout(std::chrono::milliseconds timeout) override {
    SERVICE_PRESHUTDOWN_INFO info{static_cast<DWORD>(timeout.count())};
    return succeeded(ChangeServiceConfig2W(handle_, SERVICE_CONFIG_PRESHUTDOWN_INFO, &info));
  }

 private:
  SC_HANDLE handle_;
};

class WindowsServiceManager final : public ServiceManager {
 public:
  explicit WindowsServiceManager(SC_HANDLE handle) : handle_(handle) {}
  ~WindowsServiceManager() override { CloseServiceHandle(handle_); }
  WindowsServiceManager(const WindowsServiceManager&) = delete;
  WindowsServiceManager& operator=(const WindowsServiceManager&) = delete;

  Result<std::unique_ptr<Service>> open(const std::string& name, unsigned rights) override {
    SC_HANDLE service = OpenServiceW(handle_, toWide(name).c_str(), accessOf(rights));
    if (service == nullptr) {
      const DWORD code = GetLastError();
      // A missing service gets its own kind, so callers can tell it from denied access and other
      // failures.
      return failureOf(code, code == ERROR_SERVICE_DOES_NOT_EXIST ? Status::NotFound : Status::Unavailable);
    }
    return std::unique_ptr<Service>(std::make_unique<WindowsService>(service));
  }

  Result<std::unique_ptr<Service>> create(const ServiceConfig& config) override {
    // The nulls stand for no load-order group, tag or dependencies, and for the LocalSystem
    // account without a password.
    SC_HANDLE service = CreateServiceW(handle_, toWide(config.name).c_str(), toWide(config.displayName).c_str(),
                                       SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                       SERVICE_ERROR_NORMAL, toWide(config.commandLine).c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    if (service == nullptr) return lastError(Status::IOError);
    return std::unique_ptr<Service>(std::make_unique<WindowsService>(service));
  }

 private:
  SC_HANDLE handle_;
};

class WindowsServiceSystem final : public ServiceSystem {
 public:
  Result<std::unique_ptr<ServiceManager>> connect(ManagerAccess access) override {
    // SC_MANAGER_CONNECT is enough to open existing services; creating one needs kAll.
    DWORD rights = access == ManagerAccess::kAll ? SC_MANAGER_ALL_ACCESS : SC_MANAGER_CONNECT;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, rights);
    if (manager == nullptr) return lastError();
    return std::unique_ptr<ServiceManager>(std::make_unique<WindowsServiceManager>(manager));
  }
};

}  // namespace

ServiceSystem& localServiceSystem() {
  // Built on first use and shared by later callers; it holds no state of its own.
  static WindowsServiceSystem system;
  return system;
}

}  // namespace velmo::platform

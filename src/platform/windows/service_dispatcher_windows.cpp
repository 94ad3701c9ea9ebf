/*
 * Runs this process as a Windows service. runServiceDispatcher stores the name and the handler,
 * then gives its thread to Windows, which calls serviceMain on another one; serviceMain registers
 * onControl and runs the handler there. Controls reach onControl on the dispatcher's thread,
 * become ServiceRequest values and wait in the queue until the handler takes them with next(). The
 * handler's own state goes back to the manager through StatusToManager.
 */
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/service_dispatcher.h"
#include "platform/windows/system_message.h"
#include "platform/windows/wide_text.h"

namespace velmo::platform {
namespace {

// Requests arrive on the dispatcher's thread and wait here for the handler.
class RequestQueue final : public ServiceRequests {
 public:
  void push(ServiceRequest request) {
    std::lock_guard lock(mu_);
    pending_.push_back(request);
    arrived_.notify_one();
  }

  ServiceRequest next() override {
    std::unique_lock lock(mu_);
    // The condition lets a request pushed before the wait be seen at once, and sends a spurious
    // wakeup back to sleep.
    arrived_.wait(lock, [&] { return !pending_.empty(); });
    ServiceRequest request = pending_.front();
    pending_.pop_front();
    return request;
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::deque<ServiceRequest> pending_;
};

class StatusToManager final : public ServiceStatusReports {
 public:
  explicit StatusToManager(SERVICE_STATUS_HANDLE handle) : handle_(handle) {}

  void report(const ServiceStatusReport& status) override {
    SERVICE_STATUS native{};
    native.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    native.dwCurrentState = nativeState(status.state);
    // With acceptsStop false the mask is 0 and Windows delivers no stop or shutdown control;
    // interrogate needs no flag and still arrives.
    native.dwControlsAccepted =
        status.acceptsStop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN : 0;
    native.dwWin32ExitCode = status.exitCode;
    native.dwCheckPoint = status.checkpoint;
    native.dwWaitHint = static_cast<DWORD>(status.waitHint.count());
    SetServiceStatus(handle_, &native);
  }

 private:
  static DWORD nativeState(ServiceRunState state) {
    switch (state) {
      case ServiceRunState::kStopped: return SERVICE_STOPPED;
      case ServiceRunState::kStartPending: return SERVICE_START_PENDING;
      case ServiceRunState::kStopPending: return SERVICE_STOP_PENDING;
      case ServiceRunState::kRunning: return SERVICE_RUNNING;
      case ServiceRunState::kOther: break;
    }
    // kOther has no native counterpart here and is reported as running.
    return SERVICE_RUNNING;
  }

  SERVICE_STATUS_HANDLE handle_;
};

// The dispatcher calls the service's main procedure with no context of its
// own, so the one service of this process is reached through these.
std::wstring serviceName;
ServiceHandler* runningHandler = nullptr;

ServiceRequest requestOf(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP: return ServiceRequest::kStop;
    case SERVICE_CONTROL_SHUTDOWN: return ServiceRequest::kShutdown;
    case SERVICE_CONTROL_PRESHUTDOWN: return ServiceRequest::kPreshutdown;
    case SERVICE_CONTROL_INTERROGATE: return ServiceRequest::kInterrogate;
    default: return ServiceRequest::kOther;
  }
}

// Only queues the request, so a busy handler does not hold up the dispatcher's thread.
DWORD WINAPI onControl(DWORD control, DWORD, LPVOID, LPVOID context) {
  static_cast<RequestQueue*>(context)->push(requestOf(control));
  return NO_ERROR;
}

void WINAPI serviceMain(DWORD argc, LPWSTR* argv) {
  std::vector<std::string> args;
  for (DWORD i = 0; i < argc; ++i) args.push_back(fromWide(argv[i]));
  // Lives past the handler's return: the manager may still deliver a request.
  static RequestQueue requests;
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(serviceName.c_str(), onControl, &requests);
  // Without a handle no status can be reported, so the handler is not run.
  if (handle == nullptr) return;
  StatusToManager status(handle);
  runningHandler->Execute(args, requests, status);
}

}  // namespace

Status runServiceDispatcher(const std::string& name, ServiceHandler& handler) {
  // Both globals must be set before the dispatcher starts, since serviceMain reads them.
  serviceName = toWide(name);
  runningHandler = &handler;
  SERVICE_TABLE_ENTRYW table[] = {{serviceName.data(), serviceMain}, {nullptr, nullptr}};
  // Blocks until the service has stopped; fails when the service manager did not start this
  // process.
  if (!StartServiceCtrlDispatcherW(table)) return Status::Unavailable(systemMessage(GetLastError()));
  return Status::OK();
}

}  // namespace velmo::platform

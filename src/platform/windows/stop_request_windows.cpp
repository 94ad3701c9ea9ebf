#include <windows.h>

#include <atomic>

#include "platform/stop_request.h"
#include "platform/windows/system_message.h"

namespace velmo::platform {
namespace {

// The console calls its handlers on a thread it makes for each event, with
// no argument of ours: the stop to run has to be found here.
std::function<void()>* stopToRun = nullptr;
std::atomic<bool> stopStarted{false};

// The stop runs on the console's own thread, which may wait as long as the
// stop takes; after a close, logoff or shutdown the system ends the process
// when its own time is up, whether or not the stop has finished.
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (!stopStarted.exchange(true)) (*stopToRun)();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

Status callOnStopRequest(std::function<void()> onStop) {
  stopToRun = new std::function<void()>(std::move(onStop));  // for the life of the process
  if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
    return Status::IOError("console stop handler: " + systemMessage(GetLastError()));
  }
  return Status::OK();
}

}  // namespace velmo::platform

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/stop_request.h"

namespace velmo::platform {
namespace {

// A signal handler may do next to nothing: it writes one byte into a pipe,
// and a thread of its own that waits on the pipe does the stop. The write
// end is the one thing the handler needs to find, so it lives here.
int stopPipeWriteEnd = -1;

extern "C" void noteStopRequest(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(stopPipeWriteEnd, &byte, 1);
  errno = saved;
}

Status failure(const char* what) { return Status::IOError(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

Status callOnStopRequest(std::function<void()> onStop) {
  int ends[2];
  if (::pipe(ends) != 0) return failure("stop request pipe");
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  // A full pipe already holds a request: the handler must never block.
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  stopPipeWriteEnd = ends[1];

  std::thread([readEnd = ends[0], onStop = std::move(onStop)] {
    char byte = 0;
    ssize_t got = 0;
    do {
      got = ::read(readEnd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1) onStop();
  }).detach();

  struct sigaction action {};
  action.sa_handler = noteStopRequest;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT}) {
    if (::sigaction(signal, &action, nullptr) != 0) return failure("stop request handler");
  }
  return Status::OK();
}

}  // namespace velmo::platform

#pragma once

#include <functional>

#include "status.h"

namespace velmo::platform {

// The operating system's request that a program run in the foreground stop:
// SIGTERM and SIGINT (Ctrl+C) on POSIX; Ctrl+C, Ctrl+Break and the closing of
// the console, logoff and shutdown on Windows. Once this is called those no
// longer end the process at once: the first request calls onStop, once, on a
// thread that is not the one that called this (never inside a signal
// handler, so onStop may lock, log and wait); later requests are ignored
// while that stop is under way. For the life of the process.
Status callOnStopRequest(std::function<void()> onStop);

}  // namespace velmo::platform

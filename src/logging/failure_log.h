#pragma once

namespace velmo {

// Inside a catch block: writes "[ERROR] <where>: <what>" for the exception
// being handled, so a thread that goes on after it does not hide it.
void logCaughtException(const char* where);

// From now on a process that ends through std::terminate writes one last
// line saying why before it ends with status 1, so the log tells what
// happened and a service manager starts it again.
void installTerminateLine();

}  // namespace velmo

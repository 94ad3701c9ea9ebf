#pragma once

#include <string>

namespace velmo::platform {

// Text of the last socket error of this thread.
std::string lastSocketError();

}  // namespace velmo::platform

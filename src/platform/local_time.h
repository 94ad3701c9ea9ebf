#pragma once

#include <ctime>

namespace velmo::platform {

// Broken-down local time of a moment.
std::tm localTime(std::time_t t);

}  // namespace velmo::platform

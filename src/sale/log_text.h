#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"

namespace velmo {

// The sale's log lines and messages print numbers and durations the way
// the shop's tooling and the existing log readers expect them.

// A number in its shortest exact form: 7, 7.5, -1, 0.0001, 1e+06, 1.5e-05.
// Exponent form from an exponent of 6 up or below -4.
std::string shortestNumber(double value);

// d rounded to the nearest multiple of unit, halves away from zero.
Clock::duration roundDuration(Clock::duration d, Clock::duration unit);

inline const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace velmo

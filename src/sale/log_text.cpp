/*
 * Formats numbers and rounds durations for log lines and messages.
 */
#include "sale/log_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace velmo {

std::string shortestNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  auto scientific = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string text(buffer, scientific.ptr);
  int exponent = std::atoi(text.c_str() + text.find('e') + 1);
  // The scientific form is made first because its exponent decides: 999999 prints in full, 1000000
  // as 1e+06.
  if (exponent < -4 || exponent >= 6) return text;
  auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, fixed.ptr);
}

Clock::duration roundDuration(Clock::duration d, Clock::duration unit) {
  if (unit <= Clock::duration::zero()) return d;
  Clock::duration rest = d % unit;
  // The remainder takes the sign of d, so negatives are mirrored: with unit 5, -7 gives -5 and -8
  // gives -10.
  if (rest < Clock::duration::zero()) {
    rest = -rest;
    return rest + rest < unit ? d + rest : d + rest - unit;
  }
  return rest + rest < unit ? d - rest : d + unit - rest;
}

}  // namespace velmo

/*
 * Turns a nanosecond count into text with integer arithmetic alone: the magnitude picks the unit,
 * and the sign goes in front at the end.
 */
#include "logging/duration_format.h"

#include <cstdint>

namespace velmo {
namespace {

// Writes v / 10^prec with its fraction, dropping trailing zeros.
std::string withFraction(std::uint64_t v, int prec) {
  std::string fraction;
  bool printing = false;
  // Digits come off the low end, so zeros are skipped until the first nonzero digit: 2500 with
  // prec 3 skips 0 and 0, keeps 5 and leaves v at 2, giving "2.5".
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    printing = printing || digit != 0;
    if (printing) fraction.insert(fraction.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  std::string text = std::to_string(v);
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

}  // namespace

std::string formatDuration(std::chrono::nanoseconds d) {
  std::int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool negative = ns < 0;
  // Negating after the cast to unsigned is defined even for the lowest int64_t, whose magnitude
  // does not fit in int64_t.
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  std::string text;
  if (u < 1'000'000'000ULL) {
    if (u < 1'000ULL) {
      text = std::to_string(u) + "ns";
    } else if (u < 1'000'000ULL) {
      text = withFraction(u, 3) + "µs";
    } else {
      text = withFraction(u, 6) + "ms";
    }
  } else {
    std::uint64_t seconds = u / 1'000'000'000ULL;
    std::uint64_t nanos = u % 1'000'000'000ULL;
    text = withFraction(seconds % 60 * 1'000'000'000ULL + nanos, 9) + "s";
    std::uint64_t minutes = seconds / 60;
    if (minutes > 0) {
      text = std::to_string(minutes % 60) + "m" + text;
      std::uint64_t hours = minutes / 60;
      if (hours > 0) text = std::to_string(hours) + "h" + text;
    }
  }
  return negative ? "-" + text : text;
}

}  // namespace velmo

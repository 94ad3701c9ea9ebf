/*
 * Reads settings from the environment as text or as 32-bit integers. envInt gives env an empty
 * fallback, which parseInt32 rejects, so an unset variable ends at the integer fallback.
 */
#include "platform/config_env.h"

#include <charconv>

#include "platform/environment.h"

namespace velmo {

std::string env(const std::string& name, const std::string& fallback) {
  auto value = platform::getEnv(name);
  if (!value || value->empty()) return fallback;
  return *value;
}

std::optional<std::int32_t> parseInt32(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // from_chars takes a minus sign but not a plus sign.
  if (*begin == '+') {
    ++begin;
    // Otherwise "+-5" would reach from_chars as "-5" and pass.
    if (begin == end || *begin == '-') return std::nullopt;
  }
  std::int32_t value = 0;
  auto [ptr, ec] = std::from_chars(begin, end, value, 10);
  // "12x" stops short of end; 2147483648 sets ec.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::int32_t envInt(const std::string& name, std::int32_t fallback) {
  return parseInt32(env(name, "")).value_or(fallback);
}

}  // namespace velmo

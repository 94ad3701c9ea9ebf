/*
 * Reads and changes the process's environment variables.
 */
#include <cstdlib>

#include "platform/environment.h"

namespace velmo::platform {

std::optional<std::string> getEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // An unset variable gives nullopt, a variable set to nothing an empty string.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The final 1 replaces an existing value.
void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

char pathListSeparator() { return ':'; }

}  // namespace velmo::platform

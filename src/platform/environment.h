#pragma once

#include <optional>
#include <string>

namespace velmo::platform {

// The process environment. A variable set to the empty text is present.
std::optional<std::string> getEnv(const std::string& name);
void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

// Separator of folder lists such as PATH.
char pathListSeparator();

}  // namespace velmo::platform

#pragma once

#include <string>

#include "status.h"

namespace velmo::platform {

enum class RegistryHive { kLocalMachine, kCurrentUser };

// The key that starts programs at every logon.
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Whether the key exists and can be opened for reading.
bool registryKeyExists(RegistryHive hive, const std::string& key);

// Creates the key when needed and sets a text value.
Status setRegistryText(RegistryHive hive, const std::string& key, const std::string& name, const std::string& text);

// The text value, or NotFound.
Result<std::string> readRegistryText(RegistryHive hive, const std::string& key, const std::string& name);

// Removes a value; a missing key or value is fine. Fails only when the key
// exists and cannot be opened for changes or the value cannot be removed.
Status deleteRegistryValue(RegistryHive hive, const std::string& key, const std::string& name);

}  // namespace velmo::platform

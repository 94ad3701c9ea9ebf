/*
 * Stands for a registry that is empty: no key exists, reading gives NotFound and deleting succeeds
 * because the value is already absent. Only writing is refused, since its effect would be missed.
 */
#include "platform/registry.h"

namespace velmo::platform {

bool registryKeyExists(RegistryHive, const std::string&) { return false; }

Status setRegistryText(RegistryHive, const std::string&, const std::string&, const std::string&) {
  return Status::Unavailable("the registry exists only on Windows");
}

Result<std::string> readRegistryText(RegistryHive, const std::string&, const std::string& name) {
  return Status::NotFound(name + ": the registry exists only on Windows");
}

Status deleteRegistryValue(RegistryHive, const std::string&, const std::string&) { return Status::OK(); }

}  // namespace velmo::platform

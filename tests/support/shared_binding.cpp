#include "support/shared_binding.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace velmo::testing {
namespace {

// Loads the simulator by path, as the sidecar loads the vendor's library.
std::unique_ptr<VelmoExt> loadSimulator() {
  const std::string simulator = (std::filesystem::path(VELMO_BUILD_DIR) / "velmoext.dll").string();
  auto binding = NewVelmoExt(simulator);
  Status loaded = binding->Load();
  if (!loaded.ok()) {
    std::fprintf(stderr, "cannot load the simulator %s: %s\n", simulator.c_str(), loaded.message().c_str());
    std::abort();
  }
  return binding;
}

}  // namespace

VelmoExt& sharedBinding() {
  // Deliberately leaked: the call thread must outlive every static that a
  // late test teardown might still use.
  static VelmoExt* binding = loadSimulator().release();
  return *binding;
}

}  // namespace velmo::testing

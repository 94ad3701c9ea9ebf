#include "support/shared_binding.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace velmo::testing {
namespace {

// Loads the simulator by path, as the sidecar loads the vendor's library,
// whatever VELMOEXT_DLL_PATH a test may have left behind; the variable is put
// back as it was.
std::unique_ptr<VelmoExt> loadSimulator() {
  auto binding = NewVelmoExt();
  const std::string simulator = (std::filesystem::path(VELMO_BUILD_DIR) / "velmoext.dll").string();
  std::optional<std::string> error;
  {
    ScopedEnv path("VELMOEXT_DLL_PATH", simulator);
    error = binding->Load();
  }
  if (error) {
    std::fprintf(stderr, "cannot load the simulator %s: %s\n", simulator.c_str(), error->c_str());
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

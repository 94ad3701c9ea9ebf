// A .env file's text: whatever it holds, a name that is kept is a valid one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmo::DotEnvText parsed = velmo::parseDotEnv(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& [name, value] : parsed.assignments) {
    if (name.empty() || name.find('=') != std::string::npos) std::abort();
  }
  return 0;
}

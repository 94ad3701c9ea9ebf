// A stored pairing record as read back from the pairing file. A record that
// decodes must encode and decode again to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/pair_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pair = velmo::pairFromJson(std::string(reinterpret_cast<const char*>(data), size));
  if (!pair.ok()) return 0;
  std::string stored = velmo::toJson(*pair).dump();
  auto again = velmo::pairFromJson(stored);
  if (!again.ok() || velmo::toJson(*again).dump() != stored) std::abort();
  return 0;
}

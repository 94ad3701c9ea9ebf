/*
 * Copies C text into strings under a length limit, so a missing zero byte cannot make the read run
 * on.
 */
#include "driver/c_text.h"

#include <cstring>

namespace velmo {

std::string cstr(const char* address) {
  if (address == nullptr) return {};
  std::size_t length = 0;
  while (length < kMaxLibraryText && address[length] != '\0') ++length;
  return std::string(address, length);
}

std::string cStrBytes(const char* buffer, std::size_t size) {
  const void* zero = std::memchr(buffer, '\0', size);
  if (zero == nullptr) return std::string(buffer, size);
  // The zero byte's distance from the start is the text's length.
  return std::string(buffer, static_cast<std::size_t>(static_cast<const char*>(zero) - buffer));
}

}  // namespace velmo

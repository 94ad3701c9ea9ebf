#pragma once

#include <cstddef>
#include <string>

namespace velmo {

// The longest text read from a library-owned address. A text without a zero
// byte in reach is cut here rather than read past memory the library owns.
inline constexpr std::size_t kMaxLibraryText = 4097;

// The zero-terminated text at an address the library returned; empty for a
// null address, at most kMaxLibraryText bytes.
std::string cstr(const char* address);

// The bytes of a fixed buffer up to its first zero byte, or all of them.
std::string cStrBytes(const char* buffer, std::size_t size);

template <std::size_t N>
std::string cStrBytes(const char (&buffer)[N]) {
  return cStrBytes(buffer, N);
}

}  // namespace velmo

#pragma once

#include <string>
#include <string_view>

namespace velmo {

// The SHA-256 digest of the bytes (FIPS 180-4), as its 32 raw bytes. A keyed
// sale's record keeps this in place of its request: enough to tell the same
// request from another, at a fixed size whatever the body's.
std::string sha256(std::string_view bytes);

}  // namespace velmo

#pragma once

#include <cstddef>
#include <string_view>

namespace velmo {

// How many bytes of text to keep so that at most limit are kept and no UTF-8
// character is split: when the first byte left out continues a character,
// that whole character is left out. At most three continuation bytes are
// stepped back over; a longer run is not UTF-8 and is cut where it stands.
inline std::size_t utf8CutAt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  const auto continues = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  std::size_t n = limit;
  for (int back = 0; back < 3 && n > 0 && continues(n); ++back) --n;
  return continues(n) ? limit : n;
}

}  // namespace velmo

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmo {

// Text that a client controls (a request path, a serial, a listen address, a
// reference) on its way into a log line.

inline constexpr std::size_t kClientTextLogBytes = 256;

// Control characters (C0, DEL and C1) written as escapes, so the text cannot
// start a forged line of its own in the file or the live viewer.
std::string escapeControls(std::string_view text);

// The text for one log line: its first 256 bytes (a cut never splits a UTF-8
// character), control characters escaped, and when anything was left out the
// mark "...[+N bytes]" with the number of bytes left out of the text as it
// came. A mark that a client could also type is harmless: the count is only
// a reader's hint.
std::string clientText(std::string_view text);

// The same cut and mark without the escapes, for text answered in JSON,
// which escapes it itself.
std::string cutClientText(std::string_view text);

}  // namespace velmo

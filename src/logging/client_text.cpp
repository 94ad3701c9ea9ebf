/*
 * Shortens and escapes client text for logs and JSON answers; both cutting functions share one
 * limit and one mark.
 */
#include "logging/client_text.h"

#include <cstdio>

#include "utf8_cut.h"

namespace velmo {

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    char escaped[8];
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // A C1 control (U+0080 to U+009F), NEL among them.
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      out += escaped;
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

namespace {

std::string leftOutMark(std::size_t kept, std::size_t size) {
  return kept < size ? "...[+" + std::to_string(size - kept) + " bytes]" : std::string();
}

}  // namespace

std::string clientText(std::string_view text) {
  // The cut comes before escaping, so no escape is split and the count refers to original bytes;
  // the escaped result may exceed 256. For 300 ASCII bytes, 256 are kept and the mark reads
  // "...[+44 bytes]".
  const std::size_t kept = utf8CutAt(text, kClientTextLogBytes);
  return escapeControls(text.substr(0, kept)) + leftOutMark(kept, text.size());
}

std::string cutClientText(std::string_view text) {
  const std::size_t kept = utf8CutAt(text, kClientTextLogBytes);
  return std::string(text.substr(0, kept)) + leftOutMark(kept, text.size());
}

}  // namespace velmo

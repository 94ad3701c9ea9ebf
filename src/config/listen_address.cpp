/*
 * Checks an address in one pass from left to right, expecting a dot before the second and later
 * parts.
 */
#include "config/listen_address.h"

namespace velmo {
namespace {

constexpr int kParts = 4;
constexpr int kMaxPart = 255;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool isDottedIPv4(std::string_view text) {
  std::size_t at = 0;
  for (int part = 0; part < kParts; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    const std::size_t begin = at;
    int value = 0;
    while (at < text.size() && isDigit(text[at]) && at - begin < 3) value = value * 10 + (text[at++] - '0');
    const std::size_t digits = at - begin;
    // A part stops after three digits, so value stays at most 999 and cannot overflow; "1234"
    // fails where a dot or the end is due.
    if (digits == 0 || value > kMaxPart || (digits > 1 && text[begin] == '0')) return false;
  }
  return at == text.size();
}

}  // namespace velmo

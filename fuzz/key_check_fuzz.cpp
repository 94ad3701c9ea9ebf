// The key check as the front door makes it: the Authorization value picked
// from a raw request head, compared with the configured key; and the checks
// that let this PC's own tray and browser in without it.
//
// Input: one byte giving the key's length, the key, then the head. The head's
// first three lines double as Host, Sec-Fetch-Site and Origin.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/http/pipeline.h"
#include "app/http/request_origin.h"

namespace {

std::vector<std::string> firstLines(std::string_view text, std::size_t count) {
  std::vector<std::string> lines;
  while (lines.size() < count && !text.empty()) {
    std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

std::optional<std::string> lineOrNone(const std::vector<std::string>& lines, std::size_t i) {
  if (i >= lines.size()) return std::nullopt;
  return lines[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t keyLength = std::min<std::size_t>(data[0] % 64, input.size());
  std::string key(input.substr(0, keyLength));
  std::string_view head = input.substr(keyLength);

  std::optional<std::string> presented = velmo::rawAuthorization(head);
  if (presented && head.find(*presented) == std::string_view::npos) std::abort();
  bool matches = velmo::bearerMatches(presented.value_or(""), key);
  if (matches && (key.empty() || *presented != "Bearer " + key)) std::abort();
  if (!key.empty() && !velmo::bearerMatches("Bearer " + key, key)) std::abort();

  std::vector<std::string> lines = firstLines(head, 4);
  velmo::isLoopbackHost(lineOrNone(lines, 0).value_or(""));
  velmo::isOtherOrigin(lineOrNone(lines, 1), lineOrNone(lines, 2), lineOrNone(lines, 3), data[0] * 257);
  return 0;
}

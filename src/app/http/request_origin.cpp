/*
 * Decides from header text whether a request names this machine and whether a page of another
 * origin made it, and reads fields straight from the raw head. Both decisions rest on
 * namesLoopback: isLoopbackHost accepts any port or none, isOtherOrigin requires the given one.
 * Nothing is stored between calls, and the views passed among the helpers point into the caller's
 * text.
 */
#include "app/http/request_origin.h"

#include <array>
#include <cctype>

namespace velmo {
namespace {

constexpr std::array<std::string_view, 3> kLoopbackNames = {"localhost", "127.0.0.1", "[::1]"};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Checks the form alone, one to five digits: "" and "+80" fail.
bool isPort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// name, or name:port with a port of digits.
bool namesLoopback(std::string_view host, std::optional<std::string_view> requiredPort) {
  for (std::string_view name : kLoopbackNames) {
    // A match of the first characters is not enough: "localhost.example" leaves ".example", which
    // has no colon and so matches no name.
    if (host.size() < name.size() || !equalsIgnoringCase(host.substr(0, name.size()), name)) continue;
    std::string_view rest = host.substr(name.size());
    if (rest.empty()) return !requiredPort;
    if (rest[0] != ':' || !isPort(rest.substr(1))) continue;
    // Ports are compared as text, so "08080" is not "8080".
    return !requiredPort || rest.substr(1) == *requiredPort;
  }
  return false;
}

// An origin, "http://" and a loopback name with the port, is the sidecar's own.
bool isOwnOrigin(std::string_view origin, int ownPort) {
  constexpr std::string_view kScheme = "http://";
  if (origin.size() <= kScheme.size() || !equalsIgnoringCase(origin.substr(0, kScheme.size()), kScheme)) return false;
  // Must stay a named local: the view passed below points into it.
  const std::string port = std::to_string(ownPort);
  return namesLoopback(origin.substr(kScheme.size()), std::string_view(port));
}

// The origin part of a Referer: everything before the path, query or fragment.
std::string_view refererOrigin(std::string_view referer) {
  constexpr std::string_view kScheme = "http://";
  // Too short to hold a host; returned whole, it then fails isOwnOrigin.
  if (referer.size() <= kScheme.size()) return referer;
  const size_t end = referer.find_first_of("/?#", kScheme.size());
  return referer.substr(0, end);
}

}  // namespace

bool isLoopbackHost(std::string_view host) { return namesLoopback(host, std::nullopt); }

bool isOtherOrigin(const std::optional<std::string>& secFetchSite, const std::optional<std::string>& origin,
                   const std::optional<std::string>& referer, int ownPort) {
  // This header can only settle the matter against the request; "same-origin" still has its Origin
  // checked below.
  if (secFetchSite && !equalsIgnoringCase(*secFetchSite, "none") && !equalsIgnoringCase(*secFetchSite, "same-origin")) {
    return true;
  }
  if (origin) return !isOwnOrigin(*origin, ownPort);
  if (secFetchSite || !referer) return false;
  return !isOwnOrigin(refererOrigin(*referer), ownPort);
}

std::vector<std::string> rawFieldValues(std::string_view head, std::string_view name) {
  std::vector<std::string> values;
  // The first line is the request line; the head ends at an empty line.
  size_t lineStart = head.find('\n');
  while (lineStart != std::string_view::npos) {
    lineStart += 1;
    size_t lineEnd = head.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) break;
    std::string_view line = head.substr(lineStart, lineEnd - lineStart);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    // The size test comes first to keep the index in range. The colon must follow the name
    // directly, so "Host : x" is not a Host field.
    if (line.size() > name.size() && line[name.size()] == ':' &&
        equalsIgnoringCase(line.substr(0, name.size()), name)) {
      std::string_view value = line.substr(name.size() + 1);
      size_t first = value.find_first_not_of(" \t");
      // A field of blanks alone still counts, as an empty value.
      values.emplace_back(first == std::string_view::npos ? std::string_view() : value.substr(first));
    }
    lineStart = lineEnd;
  }
  return values;
}

std::optional<std::string> rawAuthorization(std::string_view head) {
  std::vector<std::string> values = rawFieldValues(head, "Authorization");
  if (values.empty()) return std::nullopt;
  return values.front();
}

}  // namespace velmo

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo {

// The Host header names this machine by a loopback name: localhost,
// 127.0.0.1 or [::1], with any port or none. A browser page on another site
// that reaches 127.0.0.1 by DNS rebinding still sends its own host name.
bool isLoopbackHost(std::string_view host);

// A browser says so when a page of another site made the request:
// Sec-Fetch-Site "cross-site", or an Origin other than the sidecar's own
// (http://localhost|127.0.0.1|[::1]:port). Absent headers (curl, the tray)
// are not cross-site.
bool isCrossSite(const std::optional<std::string>& secFetchSite, const std::optional<std::string>& origin,
                 int ownPort);

// The value of the first Authorization field of a request head exactly as it
// was sent (no percent-decoding, trailing blanks kept); none when absent.
std::optional<std::string> rawAuthorization(std::string_view head);

}  // namespace velmo

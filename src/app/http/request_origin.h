#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// The Host header names this machine by a loopback name: localhost,
// 127.0.0.1 or [::1], with any port or none. A browser page on another site
// that reaches 127.0.0.1 by DNS rebinding still sends its own host name.
bool isLoopbackHost(std::string_view host);

// A browser says so when a page of another origin made the request: a
// Sec-Fetch-Site other than "none" (typed or opened by the user) and
// "same-origin", or an Origin other than the sidecar's own
// (http://localhost|127.0.0.1|[::1]:port). "same-site" is another origin too:
// a page served from another port of this PC. A browser too old to send
// either (and an image, which sends no Origin) still names the page in its
// Referer: without the other two, a Referer of another origin decides.
// Absent headers (curl, the tray) are not another origin.
bool isOtherOrigin(const std::optional<std::string>& secFetchSite, const std::optional<std::string>& origin,
                   const std::optional<std::string>& referer, int ownPort);

// The values of every field of that name (in any letter case) in a request
// head, in order, exactly as they were sent: no percent-decoding, the blanks
// after the colon dropped, trailing blanks kept. A line the head was cut
// within is not read.
std::vector<std::string> rawFieldValues(std::string_view head, std::string_view name);

// The value of the first Authorization field of a request head exactly as it
// was sent (no percent-decoding, trailing blanks kept); none when absent.
std::optional<std::string> rawAuthorization(std::string_view head);

}  // namespace velmo

#pragma once

#include <functional>
#include <string>

#include <httplib.h>

namespace velmo {

using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Passes the request on only with "Authorization: Bearer <key>" (compared in
// constant time); otherwise 401 {"error":"unauthorized"}. With no key
// configured every request is refused.
RouteHandler authRequired(const std::string& apiKey, RouteHandler next);

// For the routes the tray on the same PC calls without a key: loopback peers
// pass as they are, any other peer needs the key like every other route.
RouteHandler localOrAuthRequired(const std::string& apiKey, RouteHandler next);

// Logs every request once, when it ends: "[METHOD] path peer status elapsed".
// Unknown paths answer 404 with a short plain-text body.
void installLoggingMiddleware(httplib::Server& server);

// True when the header equals "Bearer " + key exactly; constant time in the key.
bool bearerMatches(const std::string& header, const std::string& apiKey);

}  // namespace velmo

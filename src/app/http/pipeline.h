#pragma once

#include <functional>
#include <string>

#include <httplib.h>

#include "app/http/front_door.h"

namespace velmo {

// Logs every request once, when it ends: "[METHOD] path peer status elapsed",
// timed from the request's first byte. Unknown paths answer 404 with a short
// plain-text body, a request that did not arrive in time 408
// {"error":"request timeout"}. Refused requests without the key are logged
// within the front door's refusal budget. Every request, logged or left out,
// is told to ended (when given) once, with its answer.
using RequestEnded = std::function<void(const httplib::Request&, const httplib::Response&)>;
void installLoggingMiddleware(FrontDoor& server, RequestEnded ended = {});

// True when the header equals "Bearer " + key exactly; constant time in the
// key. With no key configured nothing matches.
bool bearerMatches(const std::string& header, const std::string& apiKey);

}  // namespace velmo

#pragma once

#include <string_view>

#include "app/http/client_request.h"
#include "app/http/front_door.h"
#include "app/http/route_rule.h"
#include "app/services.h"

namespace velmo {

// A row of the route table: what the front door checks before the body is
// read, and the route's work.
struct Route : RouteRule {
  // Calls the route's handler with the services it needs.
  void (*handle)(Services& services, const ClientRequest& request, httplib::Response& answer);
};

// The route table: the only place that lists every route, its method, its
// handler and whether it needs the API key. Paths match exactly.
const Route* findRoute(std::string_view path);
// The route's path in the table, or "unmatched" (for a path, or a rule, that
// is none of the table's): what the metrics name a request by, never the
// client's own path.
std::string_view routePattern(std::string_view path);
std::string_view routeName(const RouteRule* rule);

// Has the front door admit every request by the API key and this PC's own
// port, and serve the routes of the table.
void registerRoutes(FrontDoor& server, Services& services);

}  // namespace velmo

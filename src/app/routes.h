#pragma once

#include <string_view>

#include "app/http/admission.h"
#include "app/http/client_request.h"
#include "app/http/front_door.h"
#include "app/services.h"

namespace velmo {

struct Route {
  RouteRule rule;
  // Calls the route's handler with the services it needs.
  void (*handle)(Services& services, const ClientRequest& request, httplib::Response& answer);
};

// The route table: the only place that lists every route, its method, its
// handler and whether it needs the API key. Paths match exactly.
const Route* findRoute(std::string_view path);
// The route's path in the table, or "unmatched": what the metrics name a
// request by, never the client's own path.
std::string_view routePattern(std::string_view path);

// Runs the route's handler when the request uses the route's method;
// otherwise answers 405 {"error":"method not allowed"}.
void dispatch(const Route& route, Services& services, const ClientRequest& request, httplib::Response& answer);

// Installs the checks every request passes before its body is read, and
// every route.
void registerRoutes(FrontDoor& server, Services& services);

}  // namespace velmo

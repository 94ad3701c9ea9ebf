#pragma once

#include <string_view>

#include "app/http/front_door.h"
#include "app/handler.h"

namespace velmo {

enum class Access {
  KeyRequired,
  // Without a key only for this PC's own tray and browser: a loopback peer
  // that names this machine by a loopback name and is not a page of another site.
  LocalOrKey,
};

struct Route {
  const char* path;
  const char* method;  // nullptr: any method
  void (Handler::*handle)(const Req&, Res&);
  Access access;
};

// The route table: the only place that lists every route, its method, its
// handler and whether it needs the API key. Paths match exactly.
const Route* findRoute(std::string_view path);
const Route* routeOf(void (Handler::*handle)(const Req&, Res&));

// Runs the route's handler when the request uses the route's method;
// otherwise answers 405 {"error":"method not allowed"}.
void dispatch(const Route& route, Handler& handler, const Req& r, Res& w);

// Installs the routes and the checks every request passes before its body
// is read: the route, the key, the method and the announced body size.
void registerRoutes(FrontDoor& server, Handler& handler);

}  // namespace velmo

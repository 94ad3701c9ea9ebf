#pragma once

#include <functional>
#include <string_view>

#include <httplib.h>

namespace velmo {

class ClientRequest;

enum class Access {
  KeyRequired,
  // Without a key only for this PC's own tray and browser: a loopback peer
  // that names this machine by a loopback name and is not a page of another site.
  LocalOrKey,
};

// What the front door must know of a route before its body is read.
struct RouteRule {
  const char* path;
  const char* method;  // nullptr: any method
  Access access;
};

// The routes as the front door sees them: a path's rule (paths match
// exactly; none for a path no route serves), and the work of the route a
// rule belongs to, once its request is admitted and its body read.
using FindRule = std::function<const RouteRule*(std::string_view path)>;

struct RouteTable {
  FindRule find;
  std::function<void(const RouteRule& rule, const ClientRequest& request, httplib::Response& answer)> serve;
};

}  // namespace velmo

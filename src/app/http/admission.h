#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/http/client_request.h"
#include "app/http/front_door.h"

namespace velmo {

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

// The rule of a path (paths match exactly); none for a path no route serves.
using FindRule = std::function<const RouteRule*(std::string_view path)>;

// A route's work once its request is admitted and its body read.
using RouteHandler = std::function<void(const ClientRequest& request, httplib::Response& answer)>;

struct AdmissionRules {
  std::string apiKey;  // empty: no request carries the key
  int ownPort = 0;     // the port this PC's own pages are served from
  FindRule findRule;
};

bool methodAllowed(const RouteRule& rule, std::string_view method);

// Installs the checks every request passes before any body byte is read and
// before a client that asked for it is told to go on sending: the framing,
// the route, the key, the method and the announced body size. A refusal ends
// the connection.
void installAdmission(FrontDoor& server, AdmissionRules rules);

// Serves path for every method the library knows, reading a body within the
// front door's cap first; the route's own method rule is the route's to
// apply.
void serveEveryMethod(FrontDoor& server, const std::string& path, const RouteHandler& handle);

}  // namespace velmo

#pragma once

#include <httplib.h>

#include "app/http/connection_registry.h"
#include "app/http/connection_stream.h"
#include "app/http/route_rule.h"

namespace velmo {

// One request on its connection, from its head to its log line: what each
// phase of the request pipeline learns of it and leaves to the next.
struct Exchange {
  explicit Exchange(OpenConnection& open) : connection(open.stream()), standing(open) {}

  // Its socket; the head exactly as received is connection.rawHead().
  ConnectionStream& connection;
  // How its connection stands at the cap.
  OpenConnection& standing;
  // The HTTP library's reading of the head, once the library took it; none
  // while it has not, or when it refused the head.
  const httplib::Request* request = nullptr;
  // The route of its path, found once by admission.
  const RouteRule* route = nullptr;
  bool admitted = false;    // admission has run: before "100 Continue" or before routing
  bool refused = false;     // admission refused it; the refusal is its answer
  bool keyed = false;       // it carried the API key
  bool lastAnswer = false;  // its answer is the connection's last
  bool logged = false;      // its line is written, or left out of the log
};

}  // namespace velmo

#pragma once

#include <functional>
#include <string>

#include <httplib.h>

#include "app/http/connection_stream.h"
#include "app/http/refusal_log_budget.h"
#include "app/http/route_rule.h"

namespace velmo {

// Told once of every request, logged or left out: its route (none for a path
// no route serves) and its answer.
using RequestEnded = std::function<void(const RouteRule* route, const httplib::Response& answer)>;

// What the log line of a request says of it: the method and path as the
// HTTP library read them ("-" when it read none), its status.
struct RequestLine {
  std::string method;
  std::string path;
  int status = 0;
};

// Writes "[METHOD] path peer status elapsed", timed from the request's first
// byte. Requests without the key are logged within the budget; keyed ones
// always.
void logRequestLine(const RequestLine& line, const ConnectionStream& connection, bool keyed, RefusalLogBudget& budget);

}  // namespace velmo

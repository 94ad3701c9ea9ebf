#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <httplib.h>

#include "app/http/exchange.h"
#include "app/http/route_rule.h"
#include "app/http/wrong_key_throttle.h"
#include "platform/clock.h"

namespace velmo {

struct AdmissionRules {
  std::string apiKey;  // empty: no request carries the key
  int ownPort = 0;     // the port this PC's own pages are served from
};

// The checks a request passes before any body byte is read and before a
// client that asked for it is told to go on sending: the framing, the route,
// the key, the method and the announced body size.
class Admission {
 public:
  Admission(AdmissionRules rules, std::size_t maxBodyBytes, Clock& clock);

  // True when the request, its route found (exchange.route), may go on to
  // its body; else its refusal is in answer.
  bool admit(Exchange& exchange, httplib::Response& answer);

 private:
  AdmissionRules rules_;
  std::size_t maxBodyBytes_;
  WrongKeyThrottle wrongKeys_;
};

// The one check of a request's method against its route's rule: false, with
// 405 {"error":"method not allowed"} in answer, when the route does not take it.
bool methodAccepted(const RouteRule& rule, std::string_view method, httplib::Response& answer);

}  // namespace velmo

#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <httplib.h>

#include "app/http/admission.h"
#include "app/http/exchange.h"
#include "app/http/refusal_log_budget.h"
#include "app/http/request_log.h"
#include "app/http/route_rule.h"

namespace velmo {

class FrontDoor;

// A head the HTTP library refused before it handed the request over: the
// library then calls the hooks with a request bound to no exchange. Its
// logging hook hands the line back up this way, out of the library's call,
// to the connection that sent the head.
struct RefusedHead {
  RequestLine line;
};

// The phases of every request, in the order it passes them:
//
//   head       the library has read the head: the request is bound to its
//              exchange (a head cut off by the read deadline ends there)
//   admission  before any body byte is read and before "100 Continue": the
//              route is found, once; then a head cut off by the read
//              deadline, and the checks of Admission
//   body       the body the request announced, within the cap
//   route      the route's work
//   log        once: when the answer is complete, before it is written; a
//              streamed answer (the live log) when it ends
//
// A refused request is its connection's last. The HTTP library parses and
// writes; its hooks (see FrontDoor) only hand each request over to the phase
// it has reached.
class RequestPipeline {
 public:
  RequestPipeline(FrontDoor& door, RefusalLogBudget& refusals);

  // Admits requests by rules and serves the routes of table.
  void serveRoutes(AdmissionRules rules, RouteTable table);
  // Logs every request and tells ended of it, once.
  void logTo(RequestEnded ended) {
    ended_ = std::move(ended);
    logging_ = true;
  }

  // The phases, as the door's hooks reach them.
  void head(Exchange& exchange, httplib::Request& request);
  int continueOrRefuse(Exchange& exchange, httplib::Response& answer);
  httplib::Server::HandlerResponse beforeRouting(Exchange& exchange, httplib::Response& answer);
  void readBodyAndServe(Exchange& exchange, const httplib::Request& request, httplib::Response& answer,
                        const httplib::ContentReader& read);
  void serve(Exchange& exchange, const httplib::Request& request, httplib::Response& answer);
  httplib::Server::HandlerResponse completeError(Exchange* exchange, const httplib::Request& request,
                                                 httplib::Response& answer);
  void answerReady(Exchange* exchange, const httplib::Request& request, const httplib::Response& answer);
  void answerWritten(Exchange* exchange, const httplib::Request& request, const httplib::Response& answer);
  void headRefused(Exchange& exchange, const RefusedHead& refused);
  // The request's answer is gone: it is no longer bound.
  void ended(Exchange& exchange);

  // The exchange of a request the library is serving; none for a head it
  // refused before handing the request over.
  Exchange* exchangeOf(const httplib::Request& request);

 private:
  bool admitted(Exchange& exchange, httplib::Response& answer);
  const RouteRule* routeOf(const httplib::Request& request) const;
  void lastAnswer(Exchange& exchange);
  void logOnce(Exchange& exchange, const httplib::Request& request, const httplib::Response& answer);

  FrontDoor& door_;
  RefusalLogBudget& refusals_;
  std::optional<Admission> admission_;
  RouteTable routes_;
  RequestEnded ended_;
  bool logging_ = false;
  std::mutex boundMu_;
  std::unordered_map<const httplib::Request*, Exchange*> bound_;
};

// Logs every request once, when it ends: "[METHOD] path peer status elapsed",
// timed from the request's first byte. Unknown paths answer 404 with a short
// plain-text body, a request that did not arrive in time 408
// {"error":"request timeout"}. Refused requests without the key are logged
// within the front door's refusal budget. Every request, logged or left out,
// is told to ended (when given) once, with its answer.
void installLoggingMiddleware(FrontDoor& server, RequestEnded ended = {});

// True when the header equals "Bearer " + key exactly; constant time in the
// key. With no key configured nothing matches.
bool bearerMatches(const std::string& header, const std::string& apiKey);

}  // namespace velmo

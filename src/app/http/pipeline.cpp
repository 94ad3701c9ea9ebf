#include "app/http/pipeline.h"

#include "app/http/client_request.h"
#include "app/http/front_door.h"
#include "app/http/http_reply.h"

namespace velmo {
namespace {

using HandlerResponse = httplib::Server::HandlerResponse;

bool constantTimeEquals(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::string& longer = a.size() >= b.size() ? a : b;
  for (size_t i = 0; i < longer.size(); ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

// Any transfer coding, whatever its spelling, means a body follows.
bool announcesBody(const httplib::Request& request) {
  return request.has_header("Content-Length") || request.has_header("Transfer-Encoding");
}

// The methods the library hands to a route; any other it answers 400 itself.
bool libraryRoutes(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "POST" || method == "PUT" ||
         method == "PATCH" || method == "DELETE";
}

// Why a body could not be read, in the words of the reply; a body that did
// not come in time is answered 408 instead (see completeError).
std::string bodyReadFailure(const Exchange& exchange, const httplib::Request& request) {
  if (exchange.connection.readFailed()) return "connection failed";
  if (exchange.connection.peerEnded()) return "unexpected EOF";
  if (request.has_header("Transfer-Encoding")) return "malformed chunked encoding";
  return "body shorter than its Content-Length";
}

// An answer whose length is known is logged before it is written, so a
// client that asks again after it sees the lines in the order it asked. A
// streamed answer (the live log) is logged when it ends.
bool isStreamed(const httplib::Response& answer) { return answer.body.empty() && !answer.has_header("Content-Length"); }

// The library chooses between "Connection: close" and a Keep-Alive header by
// the request's own Connection field as it writes the answer, after every
// hook of ours has run: the request is made to ask for the close. The
// library's request is its own non-const object, handed to the hooks as const.
void askForClose(const httplib::Request& request) {
  auto& asked = const_cast<httplib::Request&>(request);
  asked.headers.erase("Connection");
  asked.headers.emplace("Connection", "close");
}

RequestLine lineOf(const httplib::Request& request, const httplib::Response& answer) {
  return {request.method, request.path, answer.status};
}

}  // namespace

bool bearerMatches(const std::string& header, const std::string& apiKey) {
  if (apiKey.empty()) return false;
  return constantTimeEquals(header, "Bearer " + apiKey);
}

RequestPipeline::RequestPipeline(FrontDoor& door, RefusalLogBudget& refusals) : door_(door), refusals_(refusals) {}

// The library's own routing only carries a request to the body phase: one
// handler per method for every path, the route being the one admission found.
void RequestPipeline::serveRoutes(AdmissionRules rules, RouteTable table) {
  admission_.emplace(std::move(rules), door_.limits().maxBodyBytes, door_.clock());
  routes_ = std::move(table);
  auto withoutBody = [this](const httplib::Request& request, httplib::Response& answer) {
    serve(*exchangeOf(request), request, answer);
  };
  auto withBody = [this](const httplib::Request& request, httplib::Response& answer,
                         const httplib::ContentReader& read) {
    readBodyAndServe(*exchangeOf(request), request, answer, read);
  };
  const std::string everyPath = ".*";
  door_.Get(everyPath, withoutBody);
  door_.Options(everyPath, withoutBody);
  door_.Post(everyPath, withBody);
  door_.Put(everyPath, withBody);
  door_.Patch(everyPath, withBody);
  door_.Delete(everyPath, withBody);
}

// ---- head -------------------------------------------------------------------

void RequestPipeline::head(Exchange& exchange, httplib::Request& request) {
  exchange.request = &request;
  exchange.standing.requestTaken();
  std::lock_guard lock(boundMu_);
  bound_[&request] = &exchange;
}

Exchange* RequestPipeline::exchangeOf(const httplib::Request& request) {
  std::lock_guard lock(boundMu_);
  auto found = bound_.find(&request);
  return found == bound_.end() ? nullptr : found->second;
}

void RequestPipeline::ended(Exchange& exchange) {
  if (exchange.request == nullptr) return;
  std::lock_guard lock(boundMu_);
  bound_.erase(exchange.request);
}

// ---- admission ----------------------------------------------------------------

// Runs once, whichever of the library's two moments reaches it first. The
// route is found first, so that every answer is counted under it, refusals
// included.
bool RequestPipeline::admitted(Exchange& exchange, httplib::Response& answer) {
  if (exchange.admitted) return !exchange.refused;
  exchange.admitted = true;
  exchange.route = routeOf(*exchange.request);
  if (exchange.connection.timedOut()) {
    jsonError(answer, "request timeout", 408);
    exchange.refused = true;
  } else if (admission_) {
    exchange.refused = !admission_->admit(exchange, answer);
  }
  // A refused request is its connection's last: a peer without the key gets
  // no kept-alive place to knock from again, and a body announced is never
  // read, so nothing after it could be trusted to be the next request.
  if (exchange.refused) lastAnswer(exchange);
  return !exchange.refused;
}

// The library answers "100 Continue" on its own unless told otherwise; a
// request the checks refuse gets its refusal instead, and its body is never
// asked for.
int RequestPipeline::continueOrRefuse(Exchange& exchange, httplib::Response& answer) {
  return admitted(exchange, answer) ? 100 : answer.status;
}

// A request without a body goes straight on to its route; one with a body,
// or with a method no route takes, to the library's reading of it.
HandlerResponse RequestPipeline::beforeRouting(Exchange& exchange, httplib::Response& answer) {
  if (!admitted(exchange, answer)) return HandlerResponse::Handled;
  if (!routes_.serve) return HandlerResponse::Unhandled;
  const httplib::Request& request = *exchange.request;
  if (announcesBody(request) || !libraryRoutes(request.method)) return HandlerResponse::Unhandled;
  serve(exchange, request, answer);
  return HandlerResponse::Handled;
}

// ---- body -------------------------------------------------------------------

// A request announces a body with Content-Length or chunked transfer
// encoding; without either it has none. Reading "until the peer closes" as
// the HTTP library would for such a request hangs a client that sent a bare
// POST and waits for the answer.
void RequestPipeline::readBodyAndServe(Exchange& exchange, const httplib::Request& request, httplib::Response& answer,
                                       const httplib::ContentReader& read) {
  if (!announcesBody(request)) {
    serve(exchange, request, answer);
    return;
  }
  const size_t maxBodyBytes = door_.limits().maxBodyBytes;
  httplib::Request withBody = request;
  bool tooLarge = false;
  bool complete = read([&](const char* data, size_t length) {
    tooLarge = withBody.body.size() + length > maxBodyBytes;
    if (tooLarge) return false;
    withBody.body.append(data, length);
    return true;
  });
  if (!complete) {
    if (tooLarge || answer.status == 413) {
      jsonError(answer, "request body too large", 413);
    } else {
      jsonError(answer, "read error: " + bodyReadFailure(exchange, request), 400);
    }
    lastAnswer(exchange);
    return;
  }
  serve(exchange, withBody, answer);
}

// ---- route --------------------------------------------------------------------

// The request is read; its route's time is not limited.
void RequestPipeline::serve(Exchange& exchange, const httplib::Request& request, httplib::Response& answer) {
  exchange.connection.requestRead();
  routes_.serve(*exchange.route, ClientRequest(request, &exchange.connection), answer);
}

// ---- log ----------------------------------------------------------------------

// Answers the library makes itself get a body where a client needs one, and
// a request the library refused before it understood the head ends its
// connection: what follows it cannot be trusted to be the next request.
HandlerResponse RequestPipeline::completeError(Exchange* exchange, const httplib::Request& request,
                                               httplib::Response& answer) {
  if (exchange == nullptr) {
    askForClose(request);
  } else if (exchange->connection.timedOut()) {
    lastAnswer(*exchange);
    jsonError(answer, "request timeout", 408);
    return HandlerResponse::Handled;
  }
  if (answer.status != 404 || !answer.body.empty()) return HandlerResponse::Unhandled;
  answer.set_content("404 page not found\n", "text/plain; charset=utf-8");
  return HandlerResponse::Handled;
}

// The next write is the answer's head; its whole body follows at once.
void RequestPipeline::answerReady(Exchange* exchange, const httplib::Request& request,
                                  const httplib::Response& answer) {
  if (exchange == nullptr) return;
  if (request.method != "HEAD" && !answer.body.empty()) exchange->connection.bodyFollowsHead();
  if (!isStreamed(answer)) logOnce(*exchange, request, answer);
}

void RequestPipeline::answerWritten(Exchange* exchange, const httplib::Request& request,
                                    const httplib::Response& answer) {
  if (exchange != nullptr) {
    logOnce(*exchange, request, answer);
    return;
  }
  if (ended_) ended_(routeOf(request), answer);
  throw RefusedHead{lineOf(request, answer)};
}

void RequestPipeline::headRefused(Exchange& exchange, const RefusedHead& refused) {
  exchange.lastAnswer = true;
  if (exchange.logged) return;
  exchange.logged = true;
  if (logging_) logRequestLine(refused.line, exchange.connection, false, refusals_);
}

void RequestPipeline::logOnce(Exchange& exchange, const httplib::Request& request, const httplib::Response& answer) {
  if (exchange.logged) return;
  exchange.logged = true;
  if (ended_) ended_(exchange.route, answer);
  if (logging_) logRequestLine(lineOf(request, answer), exchange.connection, exchange.keyed, refusals_);
}

const RouteRule* RequestPipeline::routeOf(const httplib::Request& request) const {
  return routes_.find ? routes_.find(request.path) : nullptr;
}

void RequestPipeline::lastAnswer(Exchange& exchange) {
  askForClose(*exchange.request);
  exchange.lastAnswer = true;
}

void installLoggingMiddleware(FrontDoor& server, RequestEnded ended) { server.pipeline().logTo(std::move(ended)); }

}  // namespace velmo

#include "app/routes.h"

#include <algorithm>
#include <array>
#include <string>

#include "app/http/http_reply.h"
#include "app/http/pipeline.h"
#include "app/http/request_origin.h"
#include "app/http/peer_address.h"

namespace velmo {
namespace {

using HandlerResponse = httplib::Server::HandlerResponse;

constexpr std::array kRoutes = {
    Route{"/api/health", "GET", &Handler::handleHealth, Access::KeyRequired},
    Route{"/api/version", "GET", &Handler::handleVersion, Access::KeyRequired},
    Route{"/api/echo", "GET", &Handler::handleEcho, Access::KeyRequired},
    Route{"/api/pair", "POST", &Handler::handlePair, Access::KeyRequired},
    Route{"/api/unpair", "POST", &Handler::handleUnpair, Access::KeyRequired},
    Route{"/api/pair/status", "GET", &Handler::handlePairStatus, Access::KeyRequired},
    Route{"/api/state", "GET", &Handler::handleState, Access::KeyRequired},
    Route{"/api/sections", "GET", &Handler::handleSections, Access::KeyRequired},
    Route{"/api/sale", "POST", &Handler::handleSale, Access::KeyRequired},
    Route{"/api/cancel-sale", "POST", &Handler::handleCancelSale, Access::KeyRequired},
    Route{"/api/paper-status", "GET", &Handler::handlePaperStatus, Access::KeyRequired},
    Route{"/api/x-report", "POST", &Handler::handleXReport, Access::KeyRequired},
    Route{"/api/z-report", "POST", &Handler::handleZReport, Access::KeyRequired},
    Route{"/api/diag", "GET", &Handler::handleDiag, Access::KeyRequired},
    Route{"/api/lock", nullptr, &Handler::handleLock, Access::LocalOrKey},
    Route{"/api/unlock", nullptr, &Handler::handleUnlock, Access::LocalOrKey},
    Route{"/logs", nullptr, &Handler::handleLogPage, Access::LocalOrKey},
    Route{"/logs/stream", nullptr, &Handler::handleLogStream, Access::LocalOrKey},
    Route{"/", nullptr, &Handler::handleStatusPage, Access::LocalOrKey},
    Route{"/api/overview", "GET", &Handler::handleOverview, Access::LocalOrKey},
    Route{"/openapi.yaml", "GET", &Handler::handleApiDocument, Access::LocalOrKey},
};

std::optional<std::string> headerOf(const Req& r, const char* name) {
  if (!r.has_header(name)) return std::nullopt;
  return r.get_header_value(name);
}

// The Authorization value as the client sent it: the library's copy is
// percent-decoded and trimmed, so a key holding "%41" could never match
// and a trailing blank would pass.
std::string presentedAuthorization(const Req& r) {
  if (ConnectionStream* connection = FrontDoor::currentConnection()) {
    return rawAuthorization(connection->rawHead()).value_or("");
  }
  return r.get_header_value("Authorization");
}

bool isOwnPageOrTray(const Req& r, int ownPort) {
  return isLoopbackPeer(r.remote_addr) && isLoopbackHost(r.get_header_value("Host")) &&
         !isOtherOrigin(headerOf(r, "Sec-Fetch-Site"), headerOf(r, "Origin"), ownPort);
}

// Whether the request carries the key, whatever its path: the connection
// is then a keyed client's, and its refusals are logged in full.
bool carriesKey(const Req& r, const Config& config) {
  if (!bearerMatches(presentedAuthorization(r), config.apiKey)) return false;
  if (ConnectionStream* connection = FrontDoor::currentConnection()) connection->keyPresented();
  return true;
}

bool keyAllows(const Route& route, bool keyed, const Req& r, const Config& config) {
  return keyed || (route.access == Access::LocalOrKey && isOwnPageOrTray(r, config.port));
}

// Any transfer coding, whatever its spelling, means a body follows.
bool announcesBody(const Req& r) { return r.has_header("Content-Length") || r.has_header("Transfer-Encoding"); }

// Where a body ends must be beyond doubt: a length beside a transfer coding,
// or lengths that differ, could be read one way here and another way by a
// proxy in front, and a request smuggled behind the body would be answered.
bool framingIsAmbiguous(const Req& r) {
  if (!r.has_header("Content-Length")) return false;
  if (r.has_header("Transfer-Encoding")) return true;
  std::optional<std::string> length;
  auto [first, last] = r.headers.equal_range("Content-Length");
  for (auto field = first; field != last; ++field) {
    std::string_view values = field->second;
    while (!values.empty()) {
      size_t comma = values.find(',');
      std::string_view value = values.substr(0, comma);
      values = comma == std::string_view::npos ? std::string_view() : values.substr(comma + 1);
      value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
      value.remove_suffix(value.size() - std::min(value.find_last_not_of(" \t") + 1, value.size()));
      if (!length) length = value;
      if (value != *length) return true;
    }
  }
  return false;
}

// A length that is all digits and more than the cap, however many digits;
// anything else that is not a number the library refuses itself.
bool announcesMoreThan(const Req& r, size_t limit) {
  if (!r.has_header("Content-Length")) return false;
  std::string length = r.get_header_value("Content-Length");
  if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos) return false;
  length.erase(0, std::min(length.find_first_not_of('0'), length.size() - 1));
  const std::string cap = std::to_string(limit);
  return length.size() > cap.size() || (length.size() == cap.size() && length > cap);
}

bool methodAllowed(const Route& route, const Req& r) { return route.method == nullptr || r.method == route.method; }

// A refused request is its connection's last: a peer without the key gets no
// kept-alive place to knock from again, and a body announced is never read,
// so nothing after it could be trusted to be the next request.
HandlerResponse refuse(Res& w) {
  FrontDoor::lastAnswer(w);
  return HandlerResponse::Handled;
}

// The checks made on the head alone, before any body byte is read and before
// a client that asked for it is told to go on sending ("100 Continue").
HandlerResponse admit(const Req& r, Res& w, const Config& config) {
  if (ConnectionStream* connection = FrontDoor::currentConnection()) connection->headAccepted();
  const bool keyed = carriesKey(r, config);
  // Refused as the HTTP library refuses a head it cannot read: no body.
  if (framingIsAmbiguous(r)) {
    w.status = 400;
    return refuse(w);
  }
  const Route* route = findRoute(r.path);
  if (route == nullptr) {
    w.status = 404;
    return refuse(w);
  }
  if (!keyAllows(*route, keyed, r, config)) {
    jsonError(w, "unauthorized", 401);
    return refuse(w);
  }
  if (!methodAllowed(*route, r)) {
    jsonError(w, "method not allowed", 405);
    return refuse(w);
  }
  if (announcesMoreThan(r, config.limits.maxBodyBytes)) {
    jsonError(w, "request body too large", 413);
    return refuse(w);
  }
  return HandlerResponse::Unhandled;
}

// The library answers "100 Continue" on its own unless told otherwise; a
// request the checks refuse gets its refusal instead, and its body is never
// asked for.
int continueOrRefuse(const Req& r, Res& w, const Config& config) {
  return admit(r, w, config) == HandlerResponse::Handled ? w.status : 100;
}

void startHandling() {
  if (ConnectionStream* connection = FrontDoor::currentConnection()) connection->requestRead();
}

// A request announces a body with Content-Length or chunked transfer
// encoding; without either it has none. Reading "until the peer closes" as
// the HTTP library would for such a request hangs a client that sent a bare
// POST and waits for the answer.
httplib::Server::HandlerWithContentReader withBody(RouteHandler handler, size_t maxBodyBytes) {
  return [handler = std::move(handler), maxBodyBytes](const Req& r, Res& w, const httplib::ContentReader& read) {
    if (!announcesBody(r)) {
      startHandling();
      handler(r, w);
      return;
    }
    Req withBody = r;
    bool tooLarge = false;
    bool complete = read([&](const char* data, size_t length) {
      tooLarge = withBody.body.size() + length > maxBodyBytes;
      if (tooLarge) return false;
      withBody.body.append(data, length);
      return true;
    });
    if (!complete) {
      if (tooLarge || w.status == 413) {
        jsonError(w, "request body too large", 413);
      } else {
        w.status = 400;
      }
      refuse(w);
      return;
    }
    startHandling();
    handler(withBody, w);
  };
}

// Registered for every method the library knows: the method rule is the
// route's own (dispatch), and a wrong method is refused before its body.
void onEveryMethod(FrontDoor& server, const std::string& path, const RouteHandler& handler) {
  RouteHandler started = [handler](const Req& r, Res& w) {
    startHandling();
    handler(r, w);
  };
  const size_t maxBody = server.limits().maxBodyBytes;
  server.Get(path, started);
  server.Options(path, started);
  server.Post(path, withBody(handler, maxBody));
  server.Put(path, withBody(handler, maxBody));
  server.Patch(path, withBody(handler, maxBody));
  server.Delete(path, withBody(handler, maxBody));
}

}  // namespace

const Route* findRoute(std::string_view path) {
  for (const Route& route : kRoutes) {
    if (path == route.path) return &route;
  }
  return nullptr;
}

const Route* routeOf(void (Handler::*handle)(const Req&, Res&)) {
  for (const Route& route : kRoutes) {
    if (route.handle == handle) return &route;
  }
  return nullptr;
}

void dispatch(const Route& route, Handler& handler, const Req& r, Res& w) {
  if (!methodAllowed(route, r)) {
    jsonError(w, "method not allowed", 405);
    return;
  }
  (handler.*route.handle)(r, w);
}

void registerRoutes(FrontDoor& server, Handler& handler) {
  const Config& config = handler.config();
  server.set_pre_routing_handler([&config](const Req& r, Res& w) { return admit(r, w, config); });
  server.set_expect_100_continue_handler([&config](const Req& r, Res& w) { return continueOrRefuse(r, w, config); });
  for (const Route& route : kRoutes) {
    onEveryMethod(server, route.path, [&handler, &route](const Req& r, Res& w) { dispatch(route, handler, r, w); });
  }
}

}  // namespace velmo

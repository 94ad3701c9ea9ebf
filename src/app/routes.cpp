#include "app/routes.h"

#include <string>

#include "app/pipeline.h"
#include "app/log_routes.h"

namespace velmo {
namespace {

enum class Key { Required, LocalOrRequired };

struct Route {
  const char* path;
  void (Handler::*method)(const Req&, Res&);
  Key key;
};

// A request announces a body with Content-Length or chunked transfer
// encoding; without either it has none. Reading "until the peer closes" as
// the HTTP library would for such a request hangs a client that sent a bare
// POST and waits for the answer.
httplib::Server::HandlerWithContentReader withAnnouncedBody(RouteHandler handler) {
  return [handler = std::move(handler)](const Req& r, Res& w, const httplib::ContentReader& read) {
    bool chunked = r.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
    if (!r.has_header("Content-Length") && !chunked) {
      handler(r, w);
      return;
    }
    Req withBody = r;
    read([&](const char* data, size_t length) {
      withBody.body.append(data, length);
      return true;
    });
    handler(withBody, w);
  };
}

// Routes do not select on the method: each handler checks its own.
void onEveryMethod(httplib::Server& server, const std::string& path, const RouteHandler& handler) {
  server.Get(path, handler);
  server.Options(path, handler);
  server.Post(path, withAnnouncedBody(handler));
  server.Put(path, withAnnouncedBody(handler));
  server.Patch(path, withAnnouncedBody(handler));
  server.Delete(path, withAnnouncedBody(handler));
}

}  // namespace

void registerRoutes(httplib::Server& server, Handler& handler) {
  static const Route routes[] = {
      {"/api/health", &Handler::handleHealth, Key::Required},
      {"/api/version", &Handler::handleVersion, Key::Required},
      {"/api/echo", &Handler::handleEcho, Key::Required},
      {"/api/pair", &Handler::handlePair, Key::Required},
      {"/api/unpair", &Handler::handleUnpair, Key::Required},
      {"/api/pair/status", &Handler::handlePairStatus, Key::Required},
      {"/api/state", &Handler::handleState, Key::Required},
      {"/api/sections", &Handler::handleSections, Key::Required},
      {"/api/sale", &Handler::handleSale, Key::Required},
      {"/api/cancel-sale", &Handler::handleCancelSale, Key::Required},
      {"/api/paper-status", &Handler::handlePaperStatus, Key::Required},
      {"/api/x-report", &Handler::handleXReport, Key::Required},
      {"/api/z-report", &Handler::handleZReport, Key::Required},
      {"/api/diag", &Handler::handleDiag, Key::Required},
      {"/api/lock", &Handler::handleLock, Key::LocalOrRequired},
      {"/api/unlock", &Handler::handleUnlock, Key::LocalOrRequired},
      {"/logs", &Handler::handleLogPage, Key::LocalOrRequired},
      {"/logs/stream", &Handler::handleLogStream, Key::LocalOrRequired},
  };
  for (const auto& route : routes) {
    RouteHandler bound = [&handler, method = route.method](const Req& r, Res& w) { (handler.*method)(r, w); };
    const std::string& apiKey = handler.config().apiKey;
    RouteHandler guarded = route.key == Key::Required ? authRequired(apiKey, std::move(bound))
                                                      : localOrAuthRequired(apiKey, std::move(bound));
    onEveryMethod(server, route.path, guarded);
  }

  // Unknown paths: the announced body is consumed before the 404, so a body
  // without length never leaves the worker waiting for the peer to close.
  auto notFound = withAnnouncedBody([](const Req&, Res& w) { w.status = 404; });
  server.Post(".*", notFound);
  server.Put(".*", notFound);
  server.Patch(".*", notFound);
  server.Delete(".*", notFound);
}

}  // namespace velmo

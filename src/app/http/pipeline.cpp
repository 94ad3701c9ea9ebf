#include "app/http/pipeline.h"

#include <chrono>

#include "app/http/front_door.h"
#include "app/http/peer_address.h"
#include "app/http/http_reply.h"
#include "logging/client_text.h"
#include "logging/duration_format.h"
#include "logging/logger.h"

namespace velmo {
namespace {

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

}  // namespace

bool bearerMatches(const std::string& header, const std::string& apiKey) {
  if (apiKey.empty()) return false;
  return constantTimeEquals(header, "Bearer " + apiKey);
}

namespace {

using HandlerResponse = httplib::Server::HandlerResponse;

// Answers the library makes itself get a body where a client needs one, and
// a request the library refused before it understood the head ends its
// connection: what follows it cannot be trusted to be the next request.
HandlerResponse completeErrorAnswer(const httplib::Request&, httplib::Response& w) {
  ConnectionStream* connection = FrontDoor::currentConnection();
  if (connection != nullptr && connection->timedOut()) {
    FrontDoor::lastAnswer(w);
    jsonError(w, "request timeout", 408);
    return HandlerResponse::Handled;
  }
  if (connection != nullptr && !connection->isHeadAccepted()) FrontDoor::lastAnswer(w);
  if (w.status != 404 || !w.body.empty()) return HandlerResponse::Unhandled;
  w.set_content("404 page not found\n", "text/plain; charset=utf-8");
  return HandlerResponse::Handled;
}

// Refused requests without the key: a peer knocking without it must not be
// able to fill the log.
bool refusedWithoutKey(const httplib::Response& w, const ConnectionStream* connection) {
  return w.status >= 400 && (connection == nullptr || !connection->requestKeyed());
}

// A head the library refused has no method, path or peer of its own.
void logRequest(const httplib::Request& r, const httplib::Response& w, RefusalLogBudget& refusals) {
  ConnectionStream* connection = FrontDoor::currentConnection();
  if (refusedWithoutKey(w, connection) && !refusals.allow()) return;
  if (long leftOut = refusals.takeLeftOut()) {
    logf("[HTTP] left out the lines of %ld refused requests without the key", leftOut);
  }
  std::string peer = peerAddress(r.remote_addr, r.remote_port);
  Clock::duration elapsed{};
  if (connection != nullptr) {
    if (r.remote_addr.empty()) peer = peerAddress(connection->peerIp(), connection->peerPort());
    elapsed = connection->requestElapsed();
  }
  // The method and the decoded path are the client's own text.
  const std::string method = r.method.empty() ? "-" : clientText(r.method);
  const std::string path = r.path.empty() ? "-" : clientText(r.path);
  logf("[%s] %s %s %d %s", method.c_str(), path.c_str(), peer.c_str(), w.status, formatDuration(elapsed).c_str());
}

// An answer whose length is known is logged before it is written, so a
// client that asks again after it sees the lines in the order it asked. A
// streamed answer (the live log) is logged when it ends.
bool isStreamed(const httplib::Response& w) { return w.body.empty() && !w.has_header("Content-Length"); }

void logOnce(const httplib::Request& r, const httplib::Response& w, RefusalLogBudget& refusals) {
  ConnectionStream* connection = FrontDoor::currentConnection();
  if (connection != nullptr) {
    if (connection->isRequestLogged()) return;
    connection->requestLogged();
  }
  logRequest(r, w, refusals);
}

}  // namespace

void installLoggingMiddleware(FrontDoor& server) {
  server.set_error_handler(completeErrorAnswer);
  RefusalLogBudget& refusals = server.refusalLog();
  server.onAnswerReady([&refusals](const httplib::Request& r, httplib::Response& w) {
    if (!isStreamed(w) && FrontDoor::currentConnection() != nullptr) logOnce(r, w, refusals);
  });
  server.set_logger([&refusals](const httplib::Request& r, const httplib::Response& w) { logOnce(r, w, refusals); });
}

}  // namespace velmo

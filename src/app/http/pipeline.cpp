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
HandlerResponse completeErrorAnswer(const httplib::Request& request, httplib::Response& answer) {
  ConnectionStream* connection = FrontDoor::currentConnection();
  if (connection != nullptr && connection->timedOut()) {
    FrontDoor::lastAnswer(request);
    jsonError(answer, "request timeout", 408);
    return HandlerResponse::Handled;
  }
  if (connection != nullptr && !connection->isHeadAccepted()) FrontDoor::lastAnswer(request);
  if (answer.status != 404 || !answer.body.empty()) return HandlerResponse::Unhandled;
  answer.set_content("404 page not found\n", "text/plain; charset=utf-8");
  return HandlerResponse::Handled;
}

// Requests without the key, refused or answered: neither a peer knocking
// without it nor a local page asking as fast as it can may fill the log.
bool withoutKey(const ConnectionStream* connection) { return connection == nullptr || !connection->requestKeyed(); }

void noteLeftOut(RefusalLogBudget& budget) {
  const RefusalLogBudget::LeftOut leftOut = budget.takeLeftOut();
  if (leftOut.refused > 0) logf("[HTTP] left out the lines of %ld refused requests without the key", leftOut.refused);
  if (leftOut.answered > 0) {
    logf("[HTTP] left out the lines of %ld answered requests without the key", leftOut.answered);
  }
}

// A head the library refused has no method, path or peer of its own.
void logRequest(const httplib::Request& request, const httplib::Response& answer, RefusalLogBudget& refusals) {
  ConnectionStream* connection = FrontDoor::currentConnection();
  const auto outcome = answer.status >= 400 ? RefusalLogBudget::Outcome::Refused : RefusalLogBudget::Outcome::Answered;
  if (withoutKey(connection) && !refusals.allow(outcome)) return;
  noteLeftOut(refusals);
  std::string peer = peerAddress(request.remote_addr, request.remote_port);
  Clock::duration elapsed{};
  if (connection != nullptr) {
    if (request.remote_addr.empty()) peer = peerAddress(connection->peerIp(), connection->peerPort());
    elapsed = connection->requestElapsed();
  }
  // The method and the decoded path are the client's own text.
  const std::string method = request.method.empty() ? "-" : clientText(request.method);
  const std::string path = request.path.empty() ? "-" : clientText(request.path);
  logf("[%s] %s %s %d %s", method.c_str(), path.c_str(), peer.c_str(), answer.status, formatDuration(elapsed).c_str());
}

// An answer whose length is known is logged before it is written, so a
// client that asks again after it sees the lines in the order it asked. A
// streamed answer (the live log) is logged when it ends.
bool isStreamed(const httplib::Response& answer) { return answer.body.empty() && !answer.has_header("Content-Length"); }

void logOnce(const httplib::Request& request, const httplib::Response& answer, RefusalLogBudget& refusals,
             const RequestEnded& ended) {
  ConnectionStream* connection = FrontDoor::currentConnection();
  if (connection != nullptr) {
    if (connection->isRequestLogged()) return;
    connection->requestLogged();
  }
  if (ended) ended(request, answer);
  logRequest(request, answer, refusals);
}

}  // namespace

void installLoggingMiddleware(FrontDoor& server, RequestEnded ended) {
  server.set_error_handler(completeErrorAnswer);
  RefusalLogBudget& refusals = server.refusalLog();
  server.onAnswerReady([&refusals, ended](const httplib::Request& request, httplib::Response& answer) {
    if (!isStreamed(answer) && FrontDoor::currentConnection() != nullptr) logOnce(request, answer, refusals, ended);
  });
  server.set_logger([&refusals, ended](const httplib::Request& request, const httplib::Response& answer) {
    logOnce(request, answer, refusals, ended);
  });
}

}  // namespace velmo

/*
 * Checks the bearer key and installs the server's error answers and request log line.
 * markRequestStart must run on the connection's worker before each request, because the logger
 * later reads the same thread's start time to compute the duration.
 */
#include "app/pipeline.h"

#include <chrono>

#include "app/front_door.h"
#include "app/peer_address.h"
#include "app/http_reply.h"
#include "logging/duration_format.h"
#include "logging/logger.h"

namespace velmo {
namespace {

// Each connection has a worker of its own and serves its requests one after
// another, so the start of the current request can live with the worker.
thread_local std::chrono::steady_clock::time_point requestStart;

// Runs over the longer string without stopping at the first difference, so the time does not tell
// how much matched. The length test seeds diff because missing bytes count as 0: without it "ab"
// would equal "ab" followed by a zero byte.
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
  // Without this, an unset key would accept the bare header "Bearer ".
  if (apiKey.empty()) return false;
  return constantTimeEquals(header, "Bearer " + apiKey);
}

void markRequestStart() { requestStart = std::chrono::steady_clock::now(); }

void installLoggingMiddleware(httplib::Server& server) {
  httplib::Server::HandlerWithResponse plainErrors = [](const httplib::Request&, httplib::Response& w) {
    ConnectionStream* connection = FrontDoor::currentConnection();
    // Comes before the 404 test so that a timeout replaces whatever error was set.
    if (connection != nullptr && connection->timedOut()) {
      w.set_header("Connection", "close");
      jsonError(w, "request timeout", 408);
      return httplib::Server::HandlerResponse::Handled;
    }
    // A 404 that already has a body keeps it; only an empty one gets the plain text below.
    if (w.status != 404 || !w.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    w.set_content("404 page not found\n", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  };
  server.set_error_handler(plainErrors);
  server.set_logger([](const httplib::Request& r, const httplib::Response& w) {
    auto elapsed = std::chrono::steady_clock::now() - requestStart;
    logf("[%s] %s %s %d %s", r.method.c_str(), r.path.c_str(), peerAddress(r.remote_addr, r.remote_port).c_str(),
         w.status, formatDuration(elapsed).c_str());
  });
}

}  // namespace velmo

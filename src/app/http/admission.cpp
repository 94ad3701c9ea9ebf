#include "app/http/admission.h"

#include <algorithm>
#include <optional>
#include <string>

#include "app/http/http_reply.h"
#include "app/http/peer_address.h"
#include "app/http/pipeline.h"
#include "app/http/request_origin.h"

namespace velmo {
namespace {

using HandlerResponse = httplib::Server::HandlerResponse;

std::optional<std::string> headerOf(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

// The Authorization value as the client sent it: the library's copy is
// percent-decoded and trimmed, so a key holding "%41" could never match
// and a trailing blank would pass.
std::string presentedAuthorization(const httplib::Request& request) {
  if (ConnectionStream* connection = FrontDoor::currentConnection()) {
    return rawAuthorization(connection->rawHead()).value_or("");
  }
  return request.get_header_value("Authorization");
}

bool isOwnPageOrTray(const httplib::Request& request, int ownPort) {
  return isLoopbackPeer(request.remote_addr) && isLoopbackHost(request.get_header_value("Host")) &&
         !isOtherOrigin(headerOf(request, "Sec-Fetch-Site"), headerOf(request, "Origin"), ownPort);
}

// Whether the request carries the key, whatever its path: the connection
// is then a keyed client's, and its refusals are logged in full.
bool carriesKey(const httplib::Request& request, const std::string& apiKey) {
  if (!bearerMatches(presentedAuthorization(request), apiKey)) return false;
  if (ConnectionStream* connection = FrontDoor::currentConnection()) connection->keyPresented();
  return true;
}

bool keyAllows(const RouteRule& rule, bool keyed, const httplib::Request& request, int ownPort) {
  return keyed || (rule.access == Access::LocalOrKey && isOwnPageOrTray(request, ownPort));
}

// Any transfer coding, whatever its spelling, means a body follows.
bool announcesBody(const httplib::Request& request) {
  return request.has_header("Content-Length") || request.has_header("Transfer-Encoding");
}

// Where a body ends must be beyond doubt: a length beside a transfer coding,
// or lengths that differ, could be read one way here and another way by a
// proxy in front, and a request smuggled behind the body would be answered.
bool framingIsAmbiguous(const httplib::Request& request) {
  if (!request.has_header("Content-Length")) return false;
  if (request.has_header("Transfer-Encoding")) return true;
  std::optional<std::string> length;
  auto [first, last] = request.headers.equal_range("Content-Length");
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
bool announcesMoreThan(const httplib::Request& request, size_t limit) {
  if (!request.has_header("Content-Length")) return false;
  std::string length = request.get_header_value("Content-Length");
  if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos) return false;
  length.erase(0, std::min(length.find_first_not_of('0'), length.size() - 1));
  const std::string cap = std::to_string(limit);
  return length.size() > cap.size() || (length.size() == cap.size() && length > cap);
}

// A refused request is its connection's last: a peer without the key gets no
// kept-alive place to knock from again, and a body announced is never read,
// so nothing after it could be trusted to be the next request.
HandlerResponse refuse(httplib::Response& answer) {
  FrontDoor::lastAnswer(answer);
  return HandlerResponse::Handled;
}

HandlerResponse admit(const httplib::Request& request, httplib::Response& answer, const AdmissionRules& rules,
                      size_t maxBodyBytes) {
  if (ConnectionStream* connection = FrontDoor::currentConnection()) connection->headAccepted();
  const bool keyed = carriesKey(request, rules.apiKey);
  // Refused as the HTTP library refuses a head it cannot read: no body.
  if (framingIsAmbiguous(request)) {
    answer.status = 400;
    return refuse(answer);
  }
  const RouteRule* rule = rules.findRule(request.path);
  if (rule == nullptr) {
    answer.status = 404;
    return refuse(answer);
  }
  if (!keyAllows(*rule, keyed, request, rules.ownPort)) {
    jsonError(answer, "unauthorized", 401);
    return refuse(answer);
  }
  if (!methodAllowed(*rule, request.method)) {
    jsonError(answer, "method not allowed", 405);
    return refuse(answer);
  }
  if (announcesMoreThan(request, maxBodyBytes)) {
    jsonError(answer, "request body too large", 413);
    return refuse(answer);
  }
  return HandlerResponse::Unhandled;
}

ClientRequest startHandling(const httplib::Request& request) {
  ConnectionStream* connection = FrontDoor::currentConnection();
  if (connection != nullptr) connection->requestRead();
  return ClientRequest(request, connection);
}

// A request announces a body with Content-Length or chunked transfer
// encoding; without either it has none. Reading "until the peer closes" as
// the HTTP library would for such a request hangs a client that sent a bare
// POST and waits for the answer.
httplib::Server::HandlerWithContentReader withBody(RouteHandler handle, size_t maxBodyBytes) {
  return [handle = std::move(handle), maxBodyBytes](const httplib::Request& request, httplib::Response& answer,
                                                    const httplib::ContentReader& read) {
    if (!announcesBody(request)) {
      handle(startHandling(request), answer);
      return;
    }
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
        answer.status = 400;
      }
      refuse(answer);
      return;
    }
    handle(startHandling(withBody), answer);
  };
}

}  // namespace

bool methodAllowed(const RouteRule& rule, std::string_view method) {
  return rule.method == nullptr || method == rule.method;
}

void installAdmission(FrontDoor& server, AdmissionRules rules) {
  const size_t maxBody = server.limits().maxBodyBytes;
  server.set_pre_routing_handler([rules, maxBody](const httplib::Request& request, httplib::Response& answer) {
    return admit(request, answer, rules, maxBody);
  });
  // The library answers "100 Continue" on its own unless told otherwise; a
  // request the checks refuse gets its refusal instead, and its body is
  // never asked for.
  server.set_expect_100_continue_handler([rules, maxBody](const httplib::Request& request, httplib::Response& answer) {
    return admit(request, answer, rules, maxBody) == HandlerResponse::Handled ? answer.status : 100;
  });
}

void serveEveryMethod(FrontDoor& server, const std::string& path, const RouteHandler& handle) {
  auto withoutBody = [handle](const httplib::Request& request, httplib::Response& answer) {
    handle(startHandling(request), answer);
  };
  const size_t maxBody = server.limits().maxBodyBytes;
  server.Get(path, withoutBody);
  server.Options(path, withoutBody);
  server.Post(path, withBody(handle, maxBody));
  server.Put(path, withBody(handle, maxBody));
  server.Patch(path, withBody(handle, maxBody));
  server.Delete(path, withBody(handle, maxBody));
}

}  // namespace velmo

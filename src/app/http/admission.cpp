#include "app/http/admission.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/http/http_reply.h"
#include "app/http/peer_address.h"
#include "app/http/pipeline.h"
#include "app/http/request_origin.h"
#include "app/http/wrong_key_throttle.h"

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
std::optional<std::string> presentedAuthorization(const httplib::Request& request) {
  if (ConnectionStream* connection = FrontDoor::currentConnection()) return rawAuthorization(connection->rawHead());
  return headerOf(request, "Authorization");
}

// The values of a field as sent, or the library's copies without a
// connection; none at all when some field of that name was not recorded.
std::optional<std::vector<std::string>> sentValues(const httplib::Request& request, const char* name) {
  const ConnectionStream* connection = FrontDoor::currentConnection();
  if (connection == nullptr) {
    std::vector<std::string> values;
    for (size_t i = 0; i < request.get_header_value_count(name); ++i) values.push_back(request.get_header_value(name, "", i));
    return values;
  }
  std::vector<std::string> values = rawFieldValues(connection->rawHead(), name);
  if (values.size() != request.get_header_value_count(name)) return std::nullopt;
  return values;
}

bool isOwnPageOrTray(const httplib::Request& request, int ownPort) {
  return isLoopbackPeer(request.remote_addr) && isLoopbackHost(request.get_header_value("Host")) &&
         !isOtherOrigin(headerOf(request, "Sec-Fetch-Site"), headerOf(request, "Origin"), headerOf(request, "Referer"),
                        ownPort);
}

// Whether the request carries the key, whatever its path: the connection
// is then a keyed client's, and its refusals are logged in full.
bool carriesKey(const std::optional<std::string>& presented, const std::string& apiKey) {
  if (!bearerMatches(presented.value_or(""), apiKey)) return false;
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

// A length is digits and nothing else (blanks after it aside). The library's
// copy is percent-decoded, so "%35" would read as 5 and the bytes after the
// fifth would be taken for the next request, which a proxy in front never
// saw as one.
bool lengthIsMalformed(const httplib::Request& request) {
  std::optional<std::vector<std::string>> lengths = sentValues(request, "Content-Length");
  if (!lengths) return true;
  return std::any_of(lengths->begin(), lengths->end(), [](std::string_view length) {
    length.remove_suffix(length.size() - std::min(length.find_last_not_of(" \t") + 1, length.size()));
    return length.empty() || length.find_first_not_of("0123456789") != std::string_view::npos;
  });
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
HandlerResponse refuse(const httplib::Request& request) {
  FrontDoor::lastAnswer(request);
  return HandlerResponse::Handled;
}

// The key check, with what a wrong key costs its peer.
struct KeyCheck {
  const AdmissionRules& rules;
  WrongKeyThrottle& wrongKeys;
};

HandlerResponse admit(const httplib::Request& request, httplib::Response& answer, const KeyCheck& check,
                      size_t maxBodyBytes) {
  const AdmissionRules& rules = check.rules;
  const std::optional<std::string> presented = presentedAuthorization(request);
  if (presented && !rules.apiKey.empty()) {
    if (std::optional<std::chrono::seconds> wait = check.wrongKeys.lockedOut(request.remote_addr)) {
      jsonError(answer, "too many wrong keys; try again later", 429);
      answer.set_header("Retry-After", std::to_string(wait->count()));
      return refuse(request);
    }
  }
  const bool keyed = carriesKey(presented, rules.apiKey);
  if (keyed) check.wrongKeys.rightKey(request.remote_addr);
  // Refused as the HTTP library refuses a head it cannot read: no body.
  if (framingIsAmbiguous(request) || lengthIsMalformed(request)) {
    answer.status = 400;
    return refuse(request);
  }
  const RouteRule* rule = rules.findRule(request.path);
  if (rule == nullptr) {
    answer.status = 404;
    return refuse(request);
  }
  if (!keyAllows(*rule, keyed, request, rules.ownPort)) {
    if (presented && !rules.apiKey.empty()) check.wrongKeys.wrongKey(request.remote_addr);
    jsonError(answer, "unauthorized", 401);
    return refuse(request);
  }
  if (!methodAllowed(*rule, request.method)) {
    jsonError(answer, "method not allowed", 405);
    return refuse(request);
  }
  if (announcesMoreThan(request, maxBodyBytes)) {
    jsonError(answer, "request body too large", 413);
    return refuse(request);
  }
  return HandlerResponse::Unhandled;
}

// Why a body could not be read, in the words of the reply; a body that did
// not come in time is answered 408 instead (see the logging middleware).
std::string bodyReadFailure(const httplib::Request& request) {
  const ConnectionStream* connection = FrontDoor::currentConnection();
  if (connection != nullptr && connection->readFailed()) return "connection failed";
  if (connection != nullptr && connection->peerEnded()) return "unexpected EOF";
  if (request.has_header("Transfer-Encoding")) return "malformed chunked encoding";
  return "body shorter than its Content-Length";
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
        jsonError(answer, "read error: " + bodyReadFailure(request), 400);
      }
      refuse(request);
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
  auto wrongKeys = std::make_shared<WrongKeyThrottle>(server.clock());
  server.set_pre_routing_handler([rules, wrongKeys, maxBody](const httplib::Request& request, httplib::Response& answer) {
    return admit(request, answer, KeyCheck{rules, *wrongKeys}, maxBody);
  });
  // The library answers "100 Continue" on its own unless told otherwise; a
  // request the checks refuse gets its refusal instead, and its body is
  // never asked for.
  server.set_expect_100_continue_handler(
      [rules, wrongKeys, maxBody](const httplib::Request& request, httplib::Response& answer) {
        return admit(request, answer, KeyCheck{rules, *wrongKeys}, maxBody) == HandlerResponse::Handled ? answer.status
                                                                                                        : 100;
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

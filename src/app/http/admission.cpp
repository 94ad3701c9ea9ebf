#include "app/http/admission.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/http/http_reply.h"
#include "app/http/peer_address.h"
#include "app/http/pipeline.h"
#include "app/http/request_origin.h"

namespace velmo {
namespace {

std::optional<std::string> headerOf(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

// The Authorization value as the client sent it: the library's copy is
// percent-decoded and trimmed, so a key holding "%41" could never match
// and a trailing blank would pass.
std::optional<std::string> presentedAuthorization(const Exchange& exchange) {
  return rawAuthorization(exchange.connection.rawHead());
}

// The values of a field as sent; none at all when some field of that name
// was not recorded.
std::optional<std::vector<std::string>> sentValues(const Exchange& exchange, const char* name) {
  std::vector<std::string> values = rawFieldValues(exchange.connection.rawHead(), name);
  if (values.size() != exchange.request->get_header_value_count(name)) return std::nullopt;
  return values;
}

bool isOwnPageOrTray(const httplib::Request& request, int ownPort) {
  return isLoopbackPeer(request.remote_addr) && isLoopbackHost(request.get_header_value("Host")) &&
         !isOtherOrigin(headerOf(request, "Sec-Fetch-Site"), headerOf(request, "Origin"), headerOf(request, "Referer"),
                        ownPort);
}

// Whether the request carries the key, whatever its path: the connection
// is then a keyed client's, and its refusals are logged in full.
bool carriesKey(Exchange& exchange, const std::optional<std::string>& presented, const std::string& apiKey) {
  if (!bearerMatches(presented.value_or(""), apiKey)) return false;
  exchange.keyed = true;
  exchange.standing.keyPresented();
  return true;
}

bool keyAllows(const RouteRule& rule, bool keyed, const httplib::Request& request, int ownPort) {
  return keyed || (rule.access == Access::LocalOrKey && isOwnPageOrTray(request, ownPort));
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
bool lengthIsMalformed(const Exchange& exchange) {
  std::optional<std::vector<std::string>> lengths = sentValues(exchange, "Content-Length");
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

}  // namespace

Admission::Admission(AdmissionRules rules, std::size_t maxBodyBytes, Clock& clock)
    : rules_(std::move(rules)), maxBodyBytes_(maxBodyBytes), wrongKeys_(clock) {}

// Refused as the HTTP library refuses a head it cannot read: no body.
bool Admission::admit(Exchange& exchange, httplib::Response& answer) {
  const httplib::Request& request = *exchange.request;
  const std::optional<std::string> presented = presentedAuthorization(exchange);
  const bool keyExpected = presented && !rules_.apiKey.empty();
  if (keyExpected) {
    if (std::optional<std::chrono::seconds> wait = wrongKeys_.lockedOut(request.remote_addr)) {
      jsonError(answer, "too many wrong keys; try again later", 429);
      answer.set_header("Retry-After", std::to_string(wait->count()));
      return false;
    }
  }
  const bool keyed = carriesKey(exchange, presented, rules_.apiKey);
  if (keyed) wrongKeys_.rightKey(request.remote_addr);
  if (framingIsAmbiguous(request) || lengthIsMalformed(exchange)) {
    answer.status = 400;
    return false;
  }
  if (exchange.route == nullptr) {
    answer.status = 404;
    return false;
  }
  if (!keyAllows(*exchange.route, keyed, request, rules_.ownPort)) {
    if (keyExpected) wrongKeys_.wrongKey(request.remote_addr);
    jsonError(answer, "unauthorized", 401);
    return false;
  }
  if (!methodAccepted(*exchange.route, request.method, answer)) return false;
  if (announcesMoreThan(request, maxBodyBytes_)) {
    jsonError(answer, "request body too large", 413);
    return false;
  }
  return true;
}

bool methodAccepted(const RouteRule& rule, std::string_view method, httplib::Response& answer) {
  if (rule.method == nullptr || method == rule.method) return true;
  jsonError(answer, "method not allowed", 405);
  return false;
}

}  // namespace velmo

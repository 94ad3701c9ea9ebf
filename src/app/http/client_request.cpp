/*
 * Reads header values from the connection's recorded head when there is one, else from the
 * library's parsed copy.
 */
#include "app/http/client_request.h"

#include <httplib.h>

#include "app/http/connection_stream.h"
#include "app/http/request_origin.h"

namespace velmo {

const std::string& ClientRequest::body() const { return parsed_.body; }

std::vector<std::string> ClientRequest::sentValues(std::string_view name) const {
  if (connection_ != nullptr) return rawFieldValues(connection_->rawHead(), name);
  const std::string field(name);
  std::vector<std::string> values;
  for (std::size_t i = 0; i < parsed_.get_header_value_count(field); ++i) {
    values.emplace_back(parsed_.get_header_value(field, "", i));
  }
  return values;
}

std::size_t ClientRequest::parsedCount(std::string_view name) const {
  return parsed_.get_header_value_count(std::string(name));
}

std::function<bool()> ClientRequest::clientWaiting() const {
  // The pointer is copied, so the returned function does not need this ClientRequest, but it must
  // not outlive the connection.
  ConnectionStream* connection = connection_;
  return [connection] { return connection == nullptr || !connection->peerGone(); };
}

}  // namespace velmo

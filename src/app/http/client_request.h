#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
struct Request;
}  // namespace httplib

namespace velmo {

class ConnectionStream;

// One request as a route sees it: the HTTP library's reading of it, and what
// only its connection knows (the head exactly as sent, whether the client
// still waits for the answer). Built without a connection, it has only the
// library's reading, and its client always waits.
class ClientRequest {
 public:
  explicit ClientRequest(const httplib::Request& parsed, ConnectionStream* connection = nullptr)
      : parsed_(parsed), connection_(connection) {}

  const httplib::Request& parsed() const { return parsed_; }
  const std::string& body() const;

  // The values of every field of that name, exactly as the client sent them.
  // The library's copies are percent-decoded and trimmed: "k%31" would read
  // as "k1", and "%0d%0a" would put a line break into a value.
  std::vector<std::string> sentValues(std::string_view name) const;
  // How many fields of that name the library read; fewer values sent than
  // read means a field could not be read as sent.
  std::size_t parsedCount(std::string_view name) const;

  // Asks whether the client is still connected and waiting, at any time
  // while the request is served.
  std::function<bool()> clientWaiting() const;

 private:
  const httplib::Request& parsed_;
  ConnectionStream* connection_;
};

}  // namespace velmo

#pragma once

#include <optional>
#include <string>

#include <httplib.h>

namespace velmo {

// One worker thread per connection and no read, write or idle limits: a long
// sale or an open log stream must never starve other requests.
void configureListener(httplib::Server& server);

// Binds ":" + port on every interface (dual-stack where IPv6 exists).
// None on success, else the error text.
std::optional<std::string> bindAllInterfaces(httplib::Server& server, int port);

}  // namespace velmo

#pragma once

#include <string>

#include <httplib.h>

#include "status.h"

namespace velmo {

// One worker thread per connection and no read, write or idle limits: a long
// sale or an open log stream must never starve other requests.
void configureListener(httplib::Server& server);

// Binds ":" + port on every interface (dual-stack where IPv6 exists).
Status bindAllInterfaces(httplib::Server& server, int port);

}  // namespace velmo

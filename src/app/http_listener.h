#pragma once

#include <string>

#include <httplib.h>

#include "status.h"

namespace velmo {

// The listening socket's options: exclusive use of the port, no Nagle delay.
void configureListener(httplib::Server& server);

// Binds ":" + port on every interface (dual-stack where IPv6 exists).
Status bindAllInterfaces(httplib::Server& server, int port);

}  // namespace velmo

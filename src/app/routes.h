#pragma once

#include <httplib.h>

#include "app/handler.h"

namespace velmo {

// The route table: the only place that lists every route, its handler and
// whether it needs the API key.
void registerRoutes(httplib::Server& server, Handler& handler);

}  // namespace velmo

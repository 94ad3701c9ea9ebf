/*
 * Answers both log routes with status 501 and a small JSON error body, whatever the request holds.
 */
#include "logging/log_viewer.h"

#include <httplib.h>

namespace velmo {

void handleLogPage(const httplib::Request&, httplib::Response& w) {
  w.status = 501;
  w.set_content("{\"error\":\"not implemented\"}\n", "application/json");
}

void handleLogSSE(const httplib::Request&, httplib::Response& w) {
  w.status = 501;
  w.set_content("{\"error\":\"not implemented\"}\n", "application/json");
}

}  // namespace velmo

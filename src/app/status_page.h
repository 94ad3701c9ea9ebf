#pragma once

namespace httplib {
struct Response;
}  // namespace httplib

namespace velmo {

// "/": the self-contained status page, which asks "/api/overview" every few
// seconds and shows it.
void handleStatusPage(httplib::Response& answer);

}  // namespace velmo

#pragma once

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace velmo {

// "/": the self-contained status page, which asks "/api/overview" every few
// seconds and shows it.
void handleStatusPage(const httplib::Request& r, httplib::Response& w);

}  // namespace velmo

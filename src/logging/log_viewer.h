#pragma once

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace velmo {

// "/logs": the self-contained live log page.
void handleLogPage(const httplib::Request& r, httplib::Response& w);

// "/logs/stream": server-sent events, one event per log line.
void handleLogSSE(const httplib::Request& r, httplib::Response& w);

}  // namespace velmo

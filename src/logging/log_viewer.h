#pragma once

#include <string>
#include <string_view>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace velmo {

// "/logs": the self-contained live log page.
void handleLogPage(const httplib::Request& r, httplib::Response& w);

// "/logs/stream": server-sent events, one event per log line.
void handleLogSSE(const httplib::Request& r, httplib::Response& w);

// One log line as one server-sent event. Each physical line of the text
// (split at "\r\n", "\n" or "\r") becomes a "data: " field of its own, so the
// browser joins them back with line breaks and no text can start a field of
// its own choosing.
std::string formatLogEvent(std::string_view line);

}  // namespace velmo

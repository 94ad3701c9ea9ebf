#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace httplib {
struct Response;
}  // namespace httplib

namespace velmo {

// After a write a stream rests this long before it takes the next lines, so a
// burst of logging reaches a browser in a few writes rather than one wake-up
// and one write per line for every viewer, which would be paid by the
// workers that log. A burst of more than 64 lines within the rest is cut for
// that viewer, as for any viewer that falls behind.
inline constexpr std::chrono::milliseconds kStreamRest{10};

// "/logs": the self-contained live log page.
void handleLogPage(httplib::Response& answer);

// "/logs/stream": server-sent events, one event per log line of the
// process log's live feed; the rests between writes go through clock.
void handleLogSSE(Clock& clock, httplib::Response& answer);

// One log line as one server-sent event. Each physical line of the text
// (split at "\r\n", "\n" or "\r") becomes a "data: " field of its own, so the
// browser joins them back with line breaks and no text can start a field of
// its own choosing.
std::string formatLogEvent(std::string_view line);

}  // namespace velmo

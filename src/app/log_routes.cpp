#include "app/log_routes.h"

#include <httplib.h>

#include <chrono>
#include <exception>
#include <memory>

#include "logging/log_stream.h"
#include "logging/logger.h"
#include "platform/clock.h"

namespace velmo {
namespace {

// How long a silent stream waits for a line before it looks whether its
// browser is still there. A closed tab is noticed only by such a look (or by
// the next write), and a stopping server only between two waits.
constexpr auto kIdleCheck = std::chrono::milliseconds(250);

const char kLogPage[] = R"html(<!DOCTYPE html>
<html lang="tr">
<head>
<meta charset="utf-8">
<title>Velmo ZEL4 Sidecar Logs</title>
<style>
  body { margin: 10px; background: #1e1e1e; color: #d4d4d4; font: 13px Consolas, "Courier New", monospace; }
  #status { position: sticky; top: 0; padding: 4px 8px; margin-bottom: 8px; border-radius: 3px; }
  #status.connecting { background: #2b2b2b; color: #9e9e9e; }
  #status.connected { background: #1b3a22; color: #6fcf8a; }
  #status.broken { background: #3a2b1b; color: #ffb86b; }
  #log div { white-space: pre-wrap; word-break: break-all; overflow-wrap: anywhere; }
</style>
</head>
<body>
<div id="status" class="connecting">Canlı log akışına bağlanılıyor...</div>
<div id="log"></div>
<script>
(function () {
  var status = document.getElementById("status");
  var log = document.getElementById("log");

  function show(state, text) {
    status.className = state;
    status.textContent = text;
  }

  // The browser retries a broken stream by itself; lines already shown stay.
  var source = new EventSource("/logs/stream");
  source.onopen = function () {
    show("connected", "✓ Canlı log akışına bağlandı — " + new Date().toLocaleTimeString());
  };
  source.onerror = function () {
    show("broken", "⚠ Bağlantı sorunu — otomatik yeniden bağlanılıyor...");
  };
  source.onmessage = function (event) {
    var line = document.createElement("div");
    line.textContent = event.data;
    log.appendChild(line);
    window.scrollTo(0, document.body.scrollHeight);
  };
})();
</script>
</body>
</html>
)html";

void logPanic(const char* what) { logf("[SSE] panic: %s", what); }

// One browser watching the log, for the life of one stream request. It leaves
// the feed as soon as its stream ends, and at the latest when the server
// releases the response, so no way out of the request leaves it subscribed.
class StreamViewer {
 public:
  StreamViewer(LogStream& stream, Clock& clock) : stream_(stream), clock_(clock), sub_(stream.subscribe()) {}
  ~StreamViewer() { leave(); }
  StreamViewer(const StreamViewer&) = delete;
  StreamViewer& operator=(const StreamViewer&) = delete;

  // Sends the lines that came, or looks after the connection while none
  // comes. False ends the stream.
  bool pump(httplib::DataSink& sink) {
    if (!pumpOnce(sink)) {
      leave();
      return false;
    }
    return true;
  }

  void leave() {
    if (left_) return;
    left_ = true;
    stream_.unsubscribe(sub_.id);
  }

 private:
  bool pumpOnce(httplib::DataSink& sink) {
    try {
      auto lines = sub_.queue->takeAll(kIdleCheck);
      if (lines.empty()) return !sub_.queue->closed() && sink.is_writable();
      // Lines that queued up while the last ones were being sent go out in
      // one write, each still a whole event.
      std::string events;
      for (const auto& line : lines) events += formatLogEvent(*line);
      if (!sink.write(events.data(), events.size())) return false;
      clock_.sleepFor(kStreamRest);
      return true;
    } catch (const std::exception& e) {
      logPanic(e.what());
    } catch (...) {
      logPanic("unknown failure");
    }
    return false;
  }

  LogStream& stream_;
  Clock& clock_;
  LogStream::Subscription sub_;
  bool left_ = false;
};

}  // namespace

std::string formatLogEvent(std::string_view line) {
  std::string event;
  event.reserve(line.size() + 16);
  size_t start = 0;
  for (;;) {
    size_t end = line.find_first_of("\r\n", start);
    event += "data: ";
    event.append(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    event += '\n';
    if (end == std::string_view::npos) break;
    bool crlf = line[end] == '\r' && end + 1 < line.size() && line[end + 1] == '\n';
    start = end + (crlf ? 2 : 1);
  }
  event += '\n';
  return event;
}

void handleLogPage(httplib::Response& answer) {
  answer.status = 200;
  answer.set_content(kLogPage, sizeof kLogPage - 1, "text/html; charset=utf-8");
}

// The HTTP library sends status and headers as soon as this returns and then
// calls the provider until it gives up, writing each event straight to the
// socket; the request log line follows when the stream has ended. The viewer
// subscribes before the headers leave, so every line written after the
// browser sees the stream open reaches it.
void handleLogSSE(Clock& clock, httplib::Response& answer) {
  try {
    answer.status = 200;
    answer.set_header("Cache-Control", "no-cache");
    answer.set_header("Connection", "keep-alive");
    auto viewer = std::make_shared<StreamViewer>(logStream(), clock);
    answer.set_chunked_content_provider(
        "text/event-stream", [viewer](size_t, httplib::DataSink& sink) { return viewer->pump(sink); },
        [viewer](bool) { viewer->leave(); });
  } catch (const std::exception& e) {
    logPanic(e.what());
  } catch (...) {
    logPanic("unknown failure");
  }
}

}  // namespace velmo

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <httplib.h>

#include "e2e/sidecar_process.h"
#include "e2e/sse_client.h"
#include "logging/log_stream.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

// Every request is logged when it ends, so asking for a path that has no
// route writes a line holding that path. HEAD, because a reply without a body
// leaves in one piece and the next request need not wait for the peer's
// delayed acknowledgement.
void logLine(httplib::Client& client, const std::string& path) {
  auto reply = client.Head(path);
  ASSERT_TRUE(reply) << path;
}

std::string mark(const std::string& name, int i) { return "/" + name + "-" + std::to_string(i) + "-"; }

bool holds(const std::vector<std::string>& events, const std::string& fragment) {
  return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.find(fragment) != std::string::npos; });
}

// The numbers of the lines "/name-N-" in the order they arrived.
std::vector<int> numbered(const std::vector<std::string>& events, const std::string& name) {
  const std::string tag = "/" + name + "-";
  std::vector<int> numbers;
  for (const auto& e : events) {
    size_t at = e.find(tag);
    if (at == std::string::npos) continue;
    size_t digits = at + tag.size();
    size_t end = e.find_first_not_of("0123456789", digits);
    if (end == digits || end == std::string::npos || e[end] != '-') continue;
    numbers.push_back(std::stoi(e.substr(digits, end - digits)));
  }
  return numbers;
}

std::vector<int> upTo(int n) {
  std::vector<int> numbers(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) numbers[static_cast<size_t>(i)] = i;
  return numbers;
}

std::vector<std::string> from(const std::vector<std::string>& events, const std::string& fragment) {
  auto first = std::find_if(events.begin(), events.end(), [&](const auto& e) { return e.find(fragment) != std::string::npos; });
  return {first, events.end()};
}

// The most a socket can hold for a client that stopped reading: the server's
// send buffer at its largest (which the kernel may overrun by one 64 KiB
// segment) plus the client's receive buffer (which the kernel doubles).
size_t socketBytesAtMost(int receiveBuffer) {
  std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
  size_t low = 0, initial = 0, most = 4u << 20;
  in >> low >> initial >> most;
  return most + (64u << 10) + 2 * static_cast<size_t>(receiveBuffer);
}

// Control characters, percent-encoded, to make a long log line out of a path
// short enough to be logged whole.
constexpr size_t kPaddingControls = 230;
std::string controlPadding() {
  std::string padding;
  for (size_t i = 0; i < kPaddingControls; ++i) padding += "%01";
  return padding;
}

class LogViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    sidecar.start();
    client.set_keep_alive(true);
    // Keyed: the lines of refusals without the key are rationed.
    client.set_bearer_token_auth("test-key");
  }

  SidecarProcess sidecar;
  httplib::Client client{"127.0.0.1", sidecar.port()};
};

TEST_F(LogViewer, ViewersShareTheLinesInOrderAndALateOneGetsNoHistory) {
  SseClient early(sidecar.port());
  EXPECT_EQ(early.status(), 200);
  EXPECT_EQ(early.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(early.header("Cache-Control"), "no-cache");
  EXPECT_EQ(early.header("Connection"), "keep-alive");

  for (int i = 0; i < 5; ++i) logLine(client, mark("mark", i));
  // A request is logged just after its reply goes out: the late viewer
  // connects once the early one has seen the last of these lines.
  auto earlyEvents = early.until(mark("mark", 4), 10s);
  SseClient late(sidecar.port());
  for (int i = 5; i < 20; ++i) logLine(client, mark("mark", i));

  auto rest = early.until(mark("mark", 19), 10s);
  earlyEvents.insert(earlyEvents.end(), rest.begin(), rest.end());
  auto lateEvents = late.until(mark("mark", 19), 10s);
  EXPECT_EQ(numbered(earlyEvents, "mark"), upTo(20));
  EXPECT_FALSE(holds(earlyEvents, "=== Velmo ZEL4 Sidecar"));  // written before it connected
  const auto marks = upTo(20);
  EXPECT_EQ(numbered(lateEvents, "mark"), std::vector<int>(marks.begin() + 5, marks.end()));
  EXPECT_EQ(from(earlyEvents, mark("mark", 5)), from(lateEvents, mark("mark", 5)));
}

// A client's line breaks are written as escapes, so a path cannot forge a
// line, an event or an event field of its own; the viewer's handling of
// events that do span lines is shown in log_viewer_test.cpp.
TEST_F(LogViewer, LineBreaksInAPathCannotForgeALineOrAnEvent) {
  SseClient viewer(sidecar.port());
  logLine(client, "/multi%0Aevent:%20evil%0D%0Aid:%207%0Dretry:%201%0A:%20comment");
  logLine(client, "/after");

  auto events = viewer.until("/after ", 10s);
  auto multi = from(events, "/multi");
  ASSERT_FALSE(multi.empty());
  EXPECT_NE(multi[0].find("[HEAD] /multi\\nevent: evil\\r\\nid: 7\\rretry: 1\\n: comment 127.0.0.1:"),
            std::string::npos)
      << multi[0];
  EXPECT_EQ(multi[0].find('\n'), std::string::npos) << multi[0];

  // Every line on the wire is a data field or the empty line ending an event.
  std::istringstream wire(viewer.text());
  std::string line;
  while (std::getline(wire, line)) EXPECT_TRUE(line.empty() || line.rfind("data: ", 0) == 0) << line;
  EXPECT_EQ(viewer.text().find("\r"), std::string::npos);

  // In the file too the request is one line.
  sidecar.stop();
  std::istringstream file(sidecar.log());
  while (std::getline(file, line)) {
    if (line.find("event: evil") != std::string::npos) {
      EXPECT_NE(line.find("[HEAD] /multi\\nevent: evil"), std::string::npos) << line;
    }
    EXPECT_EQ(line.rfind("id: 7", 0), std::string::npos) << line;
  }
}

TEST_F(LogViewer, ALongPathIsCutInItsLineAndTheCutMarked) {
  SseClient viewer(sidecar.port());
  logLine(client, "/long-" + std::string(1000, 'a'));

  const std::string logged = "[HEAD] /long-" + std::string(250, 'a') + "...[+750 bytes] 127.0.0.1:";
  EXPECT_FALSE(viewer.until(logged, 10s).empty());
  sidecar.stop();
  EXPECT_NE(sidecar.log().find(logged), std::string::npos);
}

TEST_F(LogViewer, AStalledViewerLosesLinesWithoutHoldingUpAnyoneElse) {
  constexpr int kReceiveBuffer = 16 * 1024;
  constexpr size_t kQueue = ViewerQueue::kCapacity;
  // Client text is cut at 256 bytes in a log line, but each control
  // character in it is logged as a four-byte escape: lines of about a
  // kilobyte.
  const std::string padding = controlPadding();
  const size_t loggedPadding = kPaddingControls * 4;
  // Beyond its queue a stalled viewer holds what its socket takes and the one
  // batch (a queue's worth) its stream took before the socket was full. Lines
  // are longer than the logged padding, so this overcounts them.
  const size_t heldAtMost = socketBytesAtMost(kReceiveBuffer) / loggedPadding + 2 * kQueue;
  // Enough big lines to fill all of that, with a queue's worth to spare.
  const int fill = static_cast<int>(heldAtMost + 2 * kQueue);
  constexpr int kSmall = 100;

  SseClient stalled(sidecar.port(), kReceiveBuffer);
  SseClient reading(sidecar.port());
  std::vector<std::string> all;
  // The reading viewer keeps up: it never has half a queue of lines waiting,
  // however fast the requests go.
  int sent = 0;
  // A line is followed by its beginning: the padding is logged escaped.
  auto logAndFollow = [&](const std::string& start, const std::string& padded, bool last = false) {
    logLine(client, start + padded);
    if (++sent % 32 != 0 && !last) return;
    auto seen = reading.until(start + (padded.empty() ? " " : ""), 10s);
    all.insert(all.end(), seen.begin(), seen.end());
  };
  for (int i = 0; i < fill; ++i) logAndFollow(mark("fill", i), padding);
  for (int i = 0; i < kSmall; ++i) logAndFollow(mark("small", i), "");
  logAndFollow("/all-written", "", true);

  EXPECT_EQ(numbered(all, "fill"), upTo(fill));
  EXPECT_EQ(numbered(all, "small"), upTo(kSmall));

  // Reading again, the stalled viewer gets what its socket and its queue
  // held: early lines in order, not all of them. The kernel may still grow a
  // stalled socket's send buffer now and then, so a few later lines can have
  // found room as well; they too arrive in order and with gaps.
  auto held = stalled.drain(2s);
  auto fillSeen = numbered(held, "fill");
  auto smallSeen = numbered(held, "small");
  ASSERT_FALSE(fillSeen.empty());
  EXPECT_EQ(fillSeen.front(), 0);
  EXPECT_EQ(std::adjacent_find(fillSeen.begin(), fillSeen.end(), std::greater_equal<>()), fillSeen.end());
  EXPECT_EQ(std::adjacent_find(smallSeen.begin(), smallSeen.end(), std::greater_equal<>()), smallSeen.end());
  EXPECT_LE(fillSeen.size(), heldAtMost);
  EXPECT_LT(fillSeen.size(), static_cast<size_t>(fill));

  logLine(client, "/resumed");
  EXPECT_FALSE(stalled.until("/resumed ", 10s).empty());

  sidecar.stop();
  std::vector<std::string> file = sidecar.logMessages();
  EXPECT_EQ(numbered(file, "fill"), upTo(fill));
  EXPECT_EQ(numbered(file, "small"), upTo(kSmall));
}

TEST_F(LogViewer, ClosingAViewerEndsItsStreamWithOneRequestLine) {
  SseClient leaving(sidecar.port());
  SseClient staying(sidecar.port());
  logLine(client, "/both-watching");
  ASSERT_FALSE(leaving.until("/both-watching ", 10s).empty());
  ASSERT_FALSE(staying.until("/both-watching ", 10s).empty());

  // Closed while the log is quiet: only the stream's own look at its
  // connection can notice.
  std::string leftLine = "[GET] /logs/stream 127.0.0.1:" + std::to_string(leaving.localPort()) + " 200 ";
  leaving.close();
  auto seen = staying.until(leftLine, 10s);
  ASSERT_FALSE(seen.empty()) << "no request line for the closed stream";

  sidecar.stop();
  auto file = sidecar.logMessages();
  auto prefix = "[GET] /logs/stream 127.0.0.1:" + std::to_string(leaving.localPort()) + " ";
  EXPECT_EQ(std::count_if(file.begin(), file.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; }), 1);
  EXPECT_EQ(std::count_if(file.begin(), file.end(), [&](const auto& l) { return l.rfind(leftLine, 0) == 0; }), 1);
}

TEST_F(LogViewer, PageIsServedWithoutAKeyForAnyMethod) {
  auto get = client.Get("/logs");
  auto post = client.Post("/logs", "", "text/plain");
  for (const httplib::Result* reply : {&get, &post}) {
    ASSERT_TRUE(*reply);
    EXPECT_EQ((*reply)->status, 200);
    EXPECT_EQ((*reply)->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE((*reply)->body.find("<title>Velmo ZEL4 Sidecar Logs</title>"), std::string::npos);
    EXPECT_NE((*reply)->body.find("new EventSource(\"/logs/stream\")"), std::string::npos);
  }
}

}  // namespace
}  // namespace velmo::testing

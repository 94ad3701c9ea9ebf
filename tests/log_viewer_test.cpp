/*
 * Checks how log text reaches a viewer as server-sent events, from the wording of one event
 * through one viewer's queue to a real HTTP connection on the loopback address. The queue test has
 * a LogStream of its own, while the HTTP tests watch the process-wide logStream() that
 * handleLogSSE serves, so they wait for its viewer count to return to zero before they end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "logging/log_stream.h"
#include "app/log_routes.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;

TEST(LogEvent, EveryPhysicalLineBecomesADataFieldOfTheOneEvent) {
  struct Case {
    std::string line;
    std::string event;
  };
  // A "\r\n" pair counts as one line break, while "\n\r\n" and "\r\r" count as two and give an
  // empty field between. A break at the end, as in "a\r", leaves one more empty field.
  const Case cases[] = {
      {"plain", "data: plain\n\n"},
      {"", "data: \n\n"},
      {" spaced  ", "data:  spaced  \n\n"},
      {"a\nb", "data: a\ndata: b\n\n"},
      {"a\r\nb", "data: a\ndata: b\n\n"},
      {"a\rb", "data: a\ndata: b\n\n"},
      {"a\n\nb", "data: a\ndata: \ndata: b\n\n"},
      {"a\r\rb", "data: a\ndata: \ndata: b\n\n"},
      {"a\n\r\nb", "data: a\ndata: \ndata: b\n\n"},
      {"a\r", "data: a\ndata: \n\n"},
      // Text from a client cannot start fields or events of its own.
      {"x\nevent: evil\nid: 1\nretry: 5\n: note\n\ndata: y",
       "data: x\ndata: event: evil\ndata: id: 1\ndata: retry: 5\ndata: : note\ndata: \ndata: data: y\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatLogEvent(c.line), c.event) << ::testing::PrintToString(c.line);
}

TEST(ViewerQueue, TakeAllHandsOverEverythingQueuedOldestFirst) {
  LogStream stream;
  auto viewer = stream.subscribe();
  // A hundred writes with no reader overfill the queue. It keeps the first kCapacity lines and
  // drops the later ones, which is why taken[i] is still line i.
  for (int i = 0; i < 100; ++i) stream.write("line " + std::to_string(i) + "\n");

  auto taken = viewer.queue->takeAll(0ms);
  ASSERT_EQ(taken.size(), ViewerQueue::kCapacity);
  for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(*taken[i], "line " + std::to_string(i));
  EXPECT_TRUE(viewer.queue->takeAll(0ms).empty());

  stream.write("room again\n");
  ASSERT_EQ(viewer.queue->size(), 1u);
  EXPECT_EQ(*viewer.queue->takeAll(0ms).at(0), "room again");

  // Once closed it returns at once (a wait here would hang the test).
  stream.unsubscribe(viewer.id);
  EXPECT_TRUE(viewer.queue->takeAll(1h).empty());
}

// The stream served in this process, so a test can watch its viewer come and go.
class LiveStream : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Get("/logs/stream", [](const httplib::Request&, httplib::Response& answer) { handleLogSSE(systemClock(), answer); });
    // Binding before the thread starts makes the port number known to the test body.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    listening = std::thread([this] { server.listen_after_bind(); });
  }

  void TearDown() override {
    server.stop();
    // A test may have joined the thread already, and joining it twice would throw.
    if (listening.joinable()) listening.join();
  }

  // Viewers come and go on the server's threads, so the count is polled. False means ten seconds
  // passed without reaching n.
  static bool viewersBecome(size_t n) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (logStream().viewerCount() != n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  httplib::Server server;
  int port = 0;
  std::thread listening;
};

TEST_F(LiveStream, AClientThatLeavesAQuietStreamIsRemoved) {
  httplib::Client client("127.0.0.1", port);
  std::mutex mu;
  std::string received;
  std::thread watching([&] {
    // Get blocks for as long as the stream lasts, hence the thread. Returning true asks for more
    // data.
    client.Get("/logs/stream", [&](const char* data, size_t length) {
      std::lock_guard lock(mu);
      received.append(data, length);
      return true;
    });
  });
  ASSERT_TRUE(viewersBecome(1));

  // One write of two lines makes one event with two fields; the final newline adds no third.
  logStream().write("first\nsecond\n");
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (!received.empty() || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(received, "data: first\ndata: second\n\n");
  }

  client.stop();
  watching.join();
  EXPECT_TRUE(viewersBecome(0));
}

TEST_F(LiveStream, NoViewerOutlivesAStreamThatNeverRanOrThatTheServerCut) {
  httplib::Client client("127.0.0.1", port);
  // httplib answers HEAD through the Get handler but sends no body, so the streaming part does not
  // run.
  auto head = client.Head("/logs/stream");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(viewersBecome(0));

  std::thread watching([this] {
    httplib::Client viewer("127.0.0.1", port);
    viewer.Get("/logs/stream", [](const char*, size_t) { return true; });
  });
  ASSERT_TRUE(viewersBecome(1));
  server.stop();
  listening.join();
  watching.join();
  EXPECT_TRUE(viewersBecome(0));
}

}  // namespace
}  // namespace velmo

// The front door in this process, on Linux and under wine alike: its
// connection cap, its read and idle limits, and a listener that outlives
// clients resetting their connections before they are accepted.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "app/http/front_door.h"
#include "app/http/http_listener.h"
#include "app/http/pipeline.h"
#include "platform/clock.h"
#include "support/raw_connection.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

class FrontDoorTest : public ::testing::Test {
 protected:
  void start(FrontDoorLimits limits) {
    limits_ = limits;
    listener_ = std::make_unique<Listener>(
        [this] {
          auto door = std::make_unique<FrontDoor>(limits_, systemClock());
          configureListener(*door);
          installLoggingMiddleware(*door);
          door->Get("/ping", [](const httplib::Request&, httplib::Response& w) { w.set_content("pong", "text/plain"); });
          door->Get("/hold", [this](const httplib::Request&, httplib::Response& w) {
            std::unique_lock lock(holdMu_);
            ++held_;
            heldChanged_.notify_all();
            heldChanged_.wait(lock, [this] { return released_; });
            w.set_content("held", "text/plain");
          });
          return door;
        },
        port_);
    running_ = std::thread([this] { stopped_ = listener_->run(); });
    ASSERT_TRUE(answers()) << "the listener never answered";
  }

  void TearDown() override {
    release();
    if (!listener_) return;
    listener_->close();
    running_.join();
    EXPECT_TRUE(stopped_.ok()) << stopped_.message();
  }

  // A freed slot is seen by the server a moment after the client let it go;
  // a busy machine may make that moment long.
  bool answers() {
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < giveUp) {
      httplib::Client client("127.0.0.1", port_);
      client.set_connection_timeout(1s);
      client.set_read_timeout(5s);
      auto reply = client.Get("/ping");
      if (reply && reply->status == 200 && reply->body == "pong") return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  bool waitForHeld(int count) {
    std::unique_lock lock(holdMu_);
    return heldChanged_.wait_for(lock, 10s, [&] { return held_ >= count; });
  }

  void release() {
    std::lock_guard lock(holdMu_);
    released_ = true;
    heldChanged_.notify_all();
  }

  std::mutex holdMu_;
  std::condition_variable heldChanged_;
  int held_ = 0;
  bool released_ = false;
  int port_ = freeLoopbackPort();
  FrontDoorLimits limits_;
  std::unique_ptr<Listener> listener_;
  std::thread running_;
  Status stopped_;
};

// Connections in the middle of a request hold their places: one more is
// closed at once, and served once a place is free.
TEST_F(FrontDoorTest, AConnectionPastTheCapIsClosedAtOnceAndTheNextOneAfterAFreedSlotIsServed) {
  FrontDoorLimits limits;
  limits.maxConnections = 2;
  ASSERT_NO_FATAL_FAILURE(start(limits));

  RawConnection first(port_);
  RawConnection second(port_);
  ASSERT_TRUE(first.send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(second.send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(waitForHeld(2));

  RawConnection third(port_);
  EXPECT_TRUE(third.closedWithin(10s));

  release();
  EXPECT_EQ(first.readReply(10s).status, 200);
  first.reset();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(answers());
}

// At the cap, the oldest connection that never presented the key and is
// between requests gives its place to the new one.
TEST_F(FrontDoorTest, AtTheCapTheOldestIdleConnectionWithoutTheKeyGivesWay) {
  FrontDoorLimits limits;
  limits.maxConnections = 2;
  ASSERT_NO_FATAL_FAILURE(start(limits));

  RawConnection first(port_);
  ASSERT_TRUE(first.send("GET /ping HTTP/1.1\r\n"));  // half a request
  std::this_thread::sleep_for(200ms);
  RawConnection second(port_);
  std::this_thread::sleep_for(200ms);

  EXPECT_TRUE(answers());
  EXPECT_TRUE(first.closedWithin(5s));
  EXPECT_FALSE(second.closedWithin(200ms));
}

TEST_F(FrontDoorTest, ASilentOrSlowPeerIsLetGoAfterTheReadTimeout) {
  FrontDoorLimits limits;
  limits.readTimeout = 1s;
  ASSERT_NO_FATAL_FAILURE(start(limits));

  RawConnection silent(port_);
  RawConnection slow(port_);
  ASSERT_TRUE(slow.send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  EXPECT_TRUE(silent.closedWithin(5s));
  // A request begun but not finished in time is answered before it goes.
  RawReply reply = slow.readReply(5s);
  EXPECT_EQ(reply.status, 408) << reply.head;
  EXPECT_EQ(reply.body, "{\"error\":\"request timeout\"}\n");
  EXPECT_TRUE(answers());
}

TEST_F(FrontDoorTest, AKeptAliveConnectionIsClosedAfterTheIdleTimeout) {
  FrontDoorLimits limits;
  limits.idleTimeout = 1s;
  ASSERT_NO_FATAL_FAILURE(start(limits));

  RawConnection client(port_);
  ASSERT_TRUE(client.send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(client.readReply(5s).body, "pong");
  EXPECT_TRUE(client.closedWithin(5s));
}

TEST_F(FrontDoorTest, ClientsThatResetBeforeTheyAreAcceptedLeaveTheListenerServing) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  for (int i = 0; i < 50; ++i) {
    RawConnection dropped(port_);
    dropped.reset();
  }
  EXPECT_TRUE(answers());
}

}  // namespace
}  // namespace velmo::testing

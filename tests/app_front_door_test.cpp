// The front door in this process, on Linux and under wine alike: its
// connection cap, its read and idle limits, and a listener that outlives
// clients resetting their connections before they are accepted.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <httplib.h>

#include "app/front_door.h"
#include "app/http_listener.h"
#include "app/pipeline.h"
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
          return door;
        },
        port_);
    running_ = std::thread([this] { stopped_ = listener_->run(); });
    ASSERT_TRUE(answers()) << "the listener never answered";
  }

  void TearDown() override {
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

  int port_ = freeLoopbackPort();
  FrontDoorLimits limits_;
  std::unique_ptr<Listener> listener_;
  std::thread running_;
  Status stopped_;
};

TEST_F(FrontDoorTest, AConnectionPastTheCapIsClosedAtOnceAndTheNextOneAfterAFreedSlotIsServed) {
  FrontDoorLimits limits;
  limits.maxConnections = 2;
  ASSERT_NO_FATAL_FAILURE(start(limits));

  RawConnection first(port_);
  RawConnection second(port_);
  // Both hold their worker: one with half a request, one with none.
  ASSERT_TRUE(first.send("GET /ping HTTP/1.1\r\n"));
  std::this_thread::sleep_for(200ms);

  RawConnection third(port_);
  EXPECT_TRUE(third.closedWithin(10s));

  first.reset();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(answers());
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

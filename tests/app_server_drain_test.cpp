#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <httplib.h>

#include "app/server.h"
#include "e2e/register_steps.h"
#include "support/log_capture.h"
#include "support/raw_connection.h"
#include "support/simulator_harness.h"
#include "support/temp_dir.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits for a condition the test cannot be told of; the limit only keeps a
// broken server from hanging the suite.
template <typename Condition>
bool eventually(Condition reached) {
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < giveUp) {
    if (reached()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

size_t firstLineWith(const std::vector<std::string>& lines, const std::string& fragment) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(fragment) != std::string::npos) return i;
  }
  return lines.size();
}

// The line of the nth (from 1) occurrence of fragment; lines.size() when there is none.
size_t nthLineWith(const std::vector<std::string>& lines, const std::string& fragment, size_t nth) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(fragment) != std::string::npos && --nth == 0) return i;
  }
  return lines.size();
}

// A paired server on the simulator whose payments take long enough for a
// stop to come while a sale is open. It lives until the end of the process,
// as in the program (its keeper threads hold it and keep calling the
// register); ctest runs every Linux test in a process of its own.
struct SlowSaleServer {
  SlowSaleServer() {
    sim.writeScenario({{"latency_ms", {{"add_payment", 2500}, {"add_payment_ext", 2500}}}});
    config.port = port;
    config.dbPath = dir / "sidecar.db";
    config.dllPath = test::SimulatorHarness::libraryPath().string();
    config.pairing.listenAddr = "127.0.0.1";
    config.apiKey = "test-key";
    server = new BuiltServer(buildServer(config));
    std::thread([server = server, runReturned = runReturned] {
      server->run();
      runReturned->set_value();
    }).detach();
  }

  // Serving and paired; a fatal failure of the test otherwise.
  void pair() {
    httplib::Client client("127.0.0.1", port);
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(client.Get("/api/health")); }));
    httplib::Result paired =
        client.Post("/api/pair", testing::kKey, R"({"serial":"VLM000000001"})", "application/json");
    ASSERT_TRUE(paired && paired->status == 200) << (paired ? paired->body : httplib::to_string(paired.error()));
  }

  // A sale posted on a connection of its own.
  std::future<httplib::Result> sell() {
    return std::async(std::launch::async, [port = port] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(60s);
      return client.Post("/api/sale", testing::kKey, testing::kSale, "application/json");
    });
  }

  bool saleOpened() const {
    return readText(sim.journalPath()).find("\"proc\":\"start_sale\"") != std::string::npos;
  }

  test::SimulatorHarness sim;
  testing::TempDir dir;
  const int port = testing::freeLoopbackPort();
  Config config;
  BuiltServer* server = nullptr;
  std::shared_ptr<std::promise<void>> runReturned = std::make_shared<std::promise<void>>();
  std::future<void> ran = runReturned->get_future();
};

class ServerDrain : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows suite runs in one process, which the server's threads would outlive this test in";
#endif
    running = new SlowSaleServer;
    ASSERT_NO_FATAL_FAILURE(running->pair());
  }

  testing::LogCapture log;
  SlowSaleServer* running = nullptr;  // never deleted: see SlowSaleServer
};

TEST_F(ServerDrain, ASaleUnderWayIsAnsweredBeforeTheDrainReturns) {

  std::future<httplib::Result> sale = running->sell();
  ASSERT_TRUE(eventually([&] { return running->saleOpened(); }));
  std::future<void> drained = std::async(std::launch::async, [&] { running->server->drain(); });
  drained.get();

  // The drain waited for the sale and returned only after its answer had gone
  // (the request line is logged once the answer is written) and the
  // listening had ended.
  const std::vector<std::string> lines = log.messages();
  const size_t waited = firstLineWith(lines, "[SHUTDOWN] waiting for the register operation under way to end");
  const size_t answered = firstLineWith(lines, "[POST] /api/sale 127.0.0.1");
  const size_t stopping = firstLineWith(lines, "[SHUTDOWN] no register operation runs; stopping");
  EXPECT_LT(waited, answered);
  EXPECT_LT(answered, stopping);
  ASSERT_LT(stopping, lines.size());
  EXPECT_EQ(running->ran.wait_for(30s), std::future_status::ready);

  httplib::Result answer = sale.get();
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200) << answer->body;

  httplib::Client late("127.0.0.1", running->port);
  late.set_connection_timeout(2s);
  EXPECT_FALSE(late.Get("/api/health"));
}

// A request the server took before the stop, whose sale reaches the sale
// lock only once the drain waits there itself (its body comes after the sale
// under way has been answered), is sold and answered in its turn; the drain
// returns once the listening has ended after it, not at a limit of its own.
TEST_F(ServerDrain, ARequestTakenBeforeTheStopIsAnsweredBeforeTheDrainReturns) {
  // A kept-alive connection whose worker waits for its next request.
  testing::RawConnection late(running->port);
  ASSERT_TRUE(late.send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer test-key\r\n\r\n"));
  ASSERT_EQ(late.readReply(10s).status, 200);

  std::future<httplib::Result> first = running->sell();
  ASSERT_TRUE(eventually([&] { return running->saleOpened(); }));
  const std::string body = testing::kSale;
  ASSERT_TRUE(late.send("POST /api/sale HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer test-key\r\n"
                        "Content-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n"));
  // The head is in before the stop.
  std::this_thread::sleep_for(500ms);
  std::future<void> drained = std::async(std::launch::async, [&] { running->server->drain(); });
  httplib::Result answer = first.get();
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200) << answer->body;
  // Meanwhile the drain has reached the sale lock.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(late.send(body));
  testing::RawReply queued = late.readReply(30s);
  EXPECT_EQ(queued.status, 200) << queued.head << queued.body;
  drained.get();

  const std::vector<std::string> lines = log.messages();
  const size_t secondAnswered = nthLineWith(lines, "[POST] /api/sale 127.0.0.1", 2);
  const size_t stopping = firstLineWith(lines, "[SHUTDOWN] no register operation runs; stopping");
  ASSERT_LT(secondAnswered, lines.size());
  EXPECT_LT(secondAnswered, stopping);
  ASSERT_LT(stopping, lines.size());
  EXPECT_EQ(running->ran.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace velmo

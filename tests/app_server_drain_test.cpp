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

// The server lives until the end of the process, as in the program (its
// keeper threads hold it and keep calling the register); ctest runs every
// Linux test in a process of its own.
TEST(ServerDrain, ASaleUnderWayIsAnsweredBeforeTheDrainReturns) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows suite runs in one process, which the server's threads would outlive this test in";
#endif
  testing::LogCapture log;
  test::SimulatorHarness sim;
  // The payments take long enough for the stop to come while the sale is open.
  sim.writeScenario({{"latency_ms", {{"add_payment", 2500}, {"add_payment_ext", 2500}}}});
  testing::TempDir dir;
  const int port = testing::freeLoopbackPort();
  Config config;
  config.port = port;
  config.dbPath = dir / "sidecar.db";
  config.dllPath = test::SimulatorHarness::libraryPath().string();
  config.pairing.listenAddr = "127.0.0.1";
  config.apiKey = "test-key";

  static BuiltServer* server = new BuiltServer(buildServer(config));
  auto runReturned = std::make_shared<std::promise<void>>();
  std::future<void> ran = runReturned->get_future();
  std::thread([runReturned] {
    server->run();
    runReturned->set_value();
  }).detach();
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60s);
  ASSERT_TRUE(eventually([&] { return static_cast<bool>(client.Get("/api/health")); }));
  httplib::Result paired = client.Post("/api/pair", testing::kKey, R"({"serial":"VLM000000001"})", "application/json");
  ASSERT_TRUE(paired && paired->status == 200) << (paired ? paired->body : httplib::to_string(paired.error()));

  std::future<httplib::Result> sale = std::async(std::launch::async, [&] {
    return client.Post("/api/sale", testing::kKey, testing::kSale, "application/json");
  });
  ASSERT_TRUE(eventually([&] {
    return readText(sim.journalPath()).find("\"proc\":\"start_sale\"") != std::string::npos;
  }));
  std::future<void> drained = std::async(std::launch::async, [&] { server->drain(); });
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
  EXPECT_EQ(ran.wait_for(30s), std::future_status::ready);

  httplib::Result answer = sale.get();
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200) << answer->body;

  httplib::Client late("127.0.0.1", port);
  late.set_connection_timeout(2s);
  EXPECT_FALSE(late.Get("/api/health"));
}

}  // namespace
}  // namespace velmo

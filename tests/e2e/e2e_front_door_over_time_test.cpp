// The front door against patience rather than a single blow: framing a
// proxy could read another way, requests that ask the program to go on or
// to answer in part before the key is checked, keyless floods aimed at the
// log, client text too long to show, and liveness checks during a slow
// register call.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "e2e/register_steps.h"
#include "e2e/request_text.h"
#include "e2e/scenario_file.h"
#include "e2e/sidecar_process.h"
#include "support/raw_connection.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class FrontDoorOverTime : public ::testing::Test {
 protected:
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(sidecar.port()); }
  std::string key() const { return "Authorization: Bearer test-key"; }

  size_t logLinesContaining(const std::string& fragment) const {
    auto lines = sidecar.logMessages();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(fragment) != std::string::npos;
    }));
  }

  SidecarProcess sidecar;
};

// A length beside a transfer coding, or two lengths that differ, could be
// read one way here and another by a proxy: refused, and nothing behind them
// is answered.
TEST_F(FrontDoorOverTime, AmbiguousFramingIsRefusedAndItsConnectionClosed) {
  sidecar.start();
  const std::string smuggled = head("GET /api/version", {host(), key()});
  const struct {
    const char* name;
    std::vector<std::string> framing;
    std::string body;
  } cases[] = {
      {"length and chunked", {"Content-Length: 5", "Transfer-Encoding: chunked"}, "0\r\n\r\n" + smuggled},
      {"two lengths", {"Content-Length: 2", "Content-Length: 9"}, "{}" + smuggled},
      {"a list of lengths", {"Content-Length: 2, 9"}, "{}" + smuggled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> headers = {host(), key(), "Content-Type: application/json"};
    headers.insert(headers.end(), c.framing.begin(), c.framing.end());
    RawConnection connection(sidecar.port());
    connection.send(head("POST /api/unpair", headers) + c.body);
    RawReply reply = connection.readReply(10s);
    EXPECT_EQ(reply.status, 400) << reply.head;
    EXPECT_EQ(reply.body, "");
    EXPECT_TRUE(reply.closed || connection.closedWithin(2s)) << "the request behind was waited for";
  }
  EXPECT_EQ(logLinesContaining("[GET] /api/version"), 0u) << sidecar.log();

  // The same length twice says one thing.
  RawReply same = rawRequest(sidecar.port(), head("POST /api/unpair", {host(), key(), "Content-Type: application/json",
                                                                        "Content-Length: 2", "Content-Length: 2"}) +
                                                 "{}");
  EXPECT_EQ(same.status, 200) << same.head << same.body;
}

// "100 Continue" invites the body: only a request that passed the path, key,
// method and size checks gets it.
TEST_F(FrontDoorOverTime, ContinueIsOnlySaidOnceTheChecksHavePassed) {
  sidecar.start();
  const struct {
    const char* name;
    std::vector<std::string> headers;
    int status;
  } refusals[] = {
      {"no key", {host(), "Content-Length: 2"}, 401},
      {"no route", {host(), key(), "Content-Length: 2"}, 404},
      {"too large", {host(), key(), "Content-Length: 99999999"}, 413},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> headers = c.headers;
    headers.push_back("Expect: 100-continue");
    const std::string path = c.status == 404 ? "POST /api/nothing" : "POST /api/unpair";
    RawConnection connection(sidecar.port());
    connection.send(head(path, headers));
    RawReply reply = connection.readReply(10s);
    EXPECT_EQ(reply.status, c.status) << reply.head;
    EXPECT_TRUE(reply.closed || connection.closedWithin(2s));
  }

  RawConnection keyed(sidecar.port());
  keyed.send(head("POST /api/unpair", {host(), key(), "Content-Type: application/json", "Content-Length: 2",
                                       "Expect: 100-continue"}));
  // An interim answer has no length: its reading ends at the limit.
  RawReply invited = keyed.readReply(1s);
  EXPECT_EQ(invited.status, 100) << invited.head;
  keyed.send("{}");
  EXPECT_EQ(keyed.readReply(10s).status, 200);
}

// No answer here is partial, and a malformed range is no reason to answer
// before the key is checked.
TEST_F(FrontDoorOverTime, RangeFieldsPlayNoPart) {
  sidecar.start();
  RawReply whole = rawRequest(sidecar.port(), head("GET /api/version", {host(), key()}));
  ASSERT_EQ(whole.status, 200);

  for (const std::string range : {"Range: bytes=0-3", "Range: bytes=zz", "range: bytes=5-1", "RANGE: bytes=0-0,2-3"}) {
    SCOPED_TRACE(range);
    RawReply keyed = rawRequest(sidecar.port(), head("GET /api/version", {host(), key(), range}));
    EXPECT_EQ(keyed.status, 200) << keyed.head;
    EXPECT_EQ(keyed.body, whole.body);
    RawReply keyless = rawRequest(sidecar.port(), head("GET /api/version", {host(), range}));
    EXPECT_EQ(keyless.status, 401) << keyless.head;
  }
  // A blank before the colon makes no field name: the head is refused as a
  // whole, never answered 416.
  RawReply blank = rawRequest(sidecar.port(), head("GET /api/version", {host(), key(), "range : bytes=5-1"}));
  EXPECT_EQ(blank.status, 400) << blank.head;
}

// A keyless flood of requests for long paths cannot push the sales out of
// the log: its lines are rationed and the rest counted.
TEST_F(FrontDoorOverTime, AKeylessFloodCannotFillTheLog) {
  sidecar.start();
  {
    httplib::Client client("127.0.0.1", sidecar.port());
    ASSERT_EQ(pairRegister(client), "");
    ASSERT_EQ(sellOnce(client), "");
  }
  const auto sizeBefore = std::filesystem::file_size(sidecar.logFile());
  const std::string longPath = "/" + std::string(8000, 'p');
  const std::string request = head("GET " + longPath, {host()});
  for (int i = 0; i < 3000; ++i) {
    RawReply reply = rawRequest(sidecar.port(), request);
    ASSERT_EQ(reply.status, 404) << "request " << i;
  }
  {
    httplib::Client client("127.0.0.1", sidecar.port());
    auto health = client.Get("/api/health", kKey);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
  }
  ASSERT_TRUE(sidecar.waitForLog("[GET] /api/health", 5s));

  EXPECT_LE(logLinesContaining("[GET] /ppp"), 30u);
  EXPECT_LT(std::filesystem::file_size(sidecar.logFile()) - sizeBefore, 64u * 1024u);
  EXPECT_EQ(logLinesContaining("[SALE] OK after "), 1u) << "the sale's lines are gone";
}

// A log past its cap is started again, and the file before is kept beside
// it: wiping the log takes twice the cap, and the rationed refusals above
// make even one cap's worth slow to reach.
TEST_F(FrontDoorOverTime, ALogPastItsCapIsKeptAsTheOlderFile) {
  const std::string oldLines = "2026/01/01 00:00:00 [SALE] an old sale line\n";
  {
    std::ofstream log(sidecar.logFile(), std::ios::binary);
    log << oldLines << std::string(10 * 1024 * 1024, 'x') << "\n";
  }
  sidecar.start();
  std::filesystem::path older = sidecar.logFile();
  older += ".1";
  ASSERT_TRUE(std::filesystem::exists(older));
  std::ifstream kept(older, std::ios::binary);
  std::string firstLine;
  std::getline(kept, firstLine);
  EXPECT_EQ(firstLine + "\n", oldLines);
  EXPECT_LT(std::filesystem::file_size(sidecar.logFile()), 64u * 1024u);
  EXPECT_NE(sidecar.log().find("=== Velmo ZEL4 Sidecar v"), std::string::npos);
}

// Text a client sent is cut where it is answered and logged.
TEST_F(FrontDoorOverTime, LongClientTextIsCutInAnswersAndTheLog) {
  sidecar.start();
  httplib::Client client("127.0.0.1", sidecar.port());
  ASSERT_EQ(pairRegister(client), "");

  json sale = json::parse(kSale);
  sale["payments"][0]["type"] = std::string(300000, 'x');
  auto refused = client.Post("/api/sale", kKey, sale.dump(), "application/json");
  ASSERT_TRUE(refused);
  json answer = json::parse(refused->body);
  const std::string message = answer.value("error", answer.value("Error", std::string()));
  EXPECT_NE(message.find("unknown payment type: xxx"), std::string::npos) << refused->body.substr(0, 400);
  EXPECT_NE(message.find("...[+299744 bytes]"), std::string::npos) << message.substr(0, 400);
  EXPECT_LT(refused->body.size(), 2048u);

  json named = json::parse(kSale);
  named["reference_id"] = std::string(100000, 'r');
  auto sold = client.Post("/api/sale", kKey, named.dump(), "application/json");
  ASSERT_TRUE(sold);
  ASSERT_EQ(sold->status, 200) << sold->body;
  auto overview = client.Get("/api/overview", kKey);
  ASSERT_TRUE(overview);
  EXPECT_LT(overview->body.size(), 8192u);
  json shown = json::parse(overview->body);
  EXPECT_EQ(shown["sales"][0]["reference"], std::string(256, 'r') + "...[+99744 bytes]");

  for (const std::string& line : sidecar.logMessages()) EXPECT_LT(line.size(), 4096u) << line.substr(0, 200);
}

// A monitor that restarts a service which does not answer its health check
// must never find it waiting for the register in the middle of a sale.
TEST_F(FrontDoorOverTime, HealthAndVersionAnswerAtOnceDuringASlowDriverCall) {
  writeScenario(sidecar, {{"latency_ms", {{"end_sale", 3000}}}});
  sidecar.start();
  httplib::Client client("127.0.0.1", sidecar.port());
  ASSERT_EQ(pairRegister(client), "");

  std::future<std::string> sale = std::async(std::launch::async, [&] {
    httplib::Client seller("127.0.0.1", sidecar.port());
    seller.set_read_timeout(30s);
    return sellOnce(seller);
  });
  ASSERT_TRUE(sidecar.waitForLog("[SALE]", 5s));
  std::this_thread::sleep_for(500ms);  // the sale is inside end_sale's 3 s now

  auto slowest = 0ms;
  int asked = 0;
  while (sale.wait_for(0ms) != std::future_status::ready && asked < 40) {
    for (const char* route : {"/api/health", "/api/version"}) {
      const auto before = std::chrono::steady_clock::now();
      auto answer = client.Get(route, kKey);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
      ASSERT_TRUE(answer) << route;
      EXPECT_EQ(answer->status, 200) << route;
      slowest = std::max(slowest, took);
      ++asked;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(asked, 4) << "the sale ended before the checks ran";
  // Not a speed figure: an answer that waited behind the driver call would
  // take most of its 3 s; a busy machine may still be slow by a tenth.
  EXPECT_LT(slowest, 1s);
  EXPECT_EQ(sale.get(), "");
}

}  // namespace
}  // namespace velmo::testing

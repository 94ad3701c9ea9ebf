// Attacks on the running program's front door: floods of headers, held,
// silent and slow connections, bodies too large or without end, very long
// paths, deeply nested JSON and forged browser headers. After each attack the
// program must still answer a keyed request, and where the attack was on its
// memory, threads or connections, still sell.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/raw_connection.h"
#include "e2e/register_steps.h"
#include "e2e/request_text.h"
#include "e2e/sidecar_process.h"
#include "e2e/sse_client.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr size_t kBodyCap = 1 << 20;  // the default largest body

// Resident memory of a process in KiB.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

size_t countContaining(const std::vector<std::string>& lines, const std::string& fragment) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(fragment) != std::string::npos; }));
}

class FrontDoor : public ::testing::Test {
 protected:
  void start(const std::vector<std::pair<std::string, std::string>>& settings = {}) {
    for (const auto& [name, value] : settings) sidecar.setEnv(name, value);
    sidecar.start();
  }

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(sidecar.port()); }
  std::string key() const { return "Authorization: Bearer test-key"; }

  // A keyed request on a connection of its own is answered.
  ::testing::AssertionResult serves() {
    httplib::Client client("127.0.0.1", sidecar.port());
    client.set_read_timeout(10s);
    auto health = client.Get("/api/health", kKey);
    if (!health) return ::testing::AssertionFailure() << "no answer: " << httplib::to_string(health.error());
    if (health->status != 200) return ::testing::AssertionFailure() << health->status << " " << health->body;
    return ::testing::AssertionSuccess();
  }

  // As serves(), trying again until the limit: the program frees a closed
  // connection's place only once its worker has seen the end.
  ::testing::AssertionResult servesWithin(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto served = serves();
      if (served || std::chrono::steady_clock::now() >= deadline) return served;
      std::this_thread::sleep_for(100ms);
    }
  }

  ::testing::AssertionResult pairs() {
    httplib::Client client("127.0.0.1", sidecar.port());
    std::string failure = pairRegister(client);
    if (!failure.empty()) return ::testing::AssertionFailure() << "pairing: " << failure;
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult sells() {
    httplib::Client client("127.0.0.1", sidecar.port());
    client.set_read_timeout(30s);
    std::string failure = sellOnce(client);
    if (!failure.empty()) return ::testing::AssertionFailure() << "sale: " << failure;
    return ::testing::AssertionSuccess();
  }

  // A connection that sends nothing, once the program has kept it a while:
  // just after start-up the place of start()'s probing connection may not be
  // free yet, and a connection past the cap is closed at once.
  std::unique_ptr<RawConnection> heldConnection() {
    for (int attempt = 0; attempt < 10; ++attempt) {
      auto connection = std::make_unique<RawConnection>(sidecar.port());
      if (!connection->closedWithin(300ms)) return connection;
    }
    return nullptr;
  }

  SidecarProcess sidecar;
};

TEST_F(FrontDoor, AFloodOfHeaderLinesIsRefusedWithoutGrowingTheProcess) {
  start();
  ASSERT_TRUE(pairs());
  ASSERT_TRUE(sells());
  const long before = residentKiB(sidecar.pid());

  std::string flood = "GET /api/health HTTP/1.1\r\n" + host() + "\r\n";
  for (int i = 0; i < 200000; ++i) flood += "X-a: b\r\n";
  flood += "\r\n";
  RawConnection connection(sidecar.port());
  // The program stops reading long before the end, so the sending may fail.
  connection.send(flood);
  RawReply reply = connection.readReply(10s);
  EXPECT_TRUE(reply.status == 400 || (reply.status == 0 && reply.closed)) << reply.head;
  // Read on, the lines after the hundredth would be taken for requests of
  // their own, each answered and logged.
  RawReply more = connection.readReply(10s);
  EXPECT_EQ(more.status, 0) << "a second answer to one request: " << more.head;
  EXPECT_TRUE(more.closed);

  const long after = residentKiB(sidecar.pid());
  EXPECT_LT(after - before, 20 * 1024) << before << " KiB before, " << after << " KiB after";
  EXPECT_TRUE(serves());
  EXPECT_TRUE(sells());

  sidecar.stop();
  auto lines = sidecar.logMessages();
  EXPECT_EQ(countContaining(lines, " 400 "), 1u);
  auto refused = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.find(" 400 ") != l.npos; });
  ASSERT_NE(refused, lines.end());
  EXPECT_TRUE(std::regex_search(*refused, std::regex(R"(^\[GET\] /api/health 127\.0\.0\.1:\d+ 400 )"))) << *refused;
}

// Keyed clients' connections hold their places: one more is refused.
TEST_F(FrontDoor, AConnectionPastTheCapIsClosedAtOnceAndNotedOnce) {
  // A long read limit: a connection closed within seconds was refused, not timed out.
  start({{"SIDECAR_MAX_CONNECTIONS", "8"}, {"SIDECAR_READ_TIMEOUT", "60"}});
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(heldConnection());
    ASSERT_NE(held.back(), nullptr) << "connection " << i + 1 << " was refused";
    held.back()->send(head("GET /api/health", {host(), key()}));
    ASSERT_EQ(held.back()->readReply(10s).status, 200) << "connection " << i + 1;
  }

  for (int extra = 0; extra < 3; ++extra) {
    RawConnection refused(sidecar.port());
    refused.send(head("GET /api/health", {host(), key()}));
    RawReply reply = refused.readReply(5s);
    EXPECT_EQ(reply.status, 0) << "the connection past the cap got an answer: " << reply.head;
    EXPECT_TRUE(reply.closed) << "connection " << 9 + extra << " was not closed";
  }
  EXPECT_TRUE(sidecar.waitForLog("[HTTP] connection limit reached: 8 open, refused ", 5s)) << sidecar.log();

  // The held connections are taken on, not parked: one can still ask, and
  // none has been closed.
  held.front()->send(head("GET /api/version", {host(), key()}));
  EXPECT_EQ(held.front()->readReply(10s).status, 200);
  for (size_t i = 1; i < held.size(); ++i) EXPECT_FALSE(held[i]->readable()) << "held connection " << i;

  held.clear();
  EXPECT_TRUE(servesWithin(5s));
  EXPECT_TRUE(pairs());
  EXPECT_TRUE(sells());

  sidecar.stop();
  EXPECT_EQ(countContaining(sidecar.logMessages(), "[HTTP] connection limit reached"), 1u) << sidecar.log();
}

// Peers without the key that keep knocking cannot hold every place: at the
// cap the oldest of their connections between requests gives way, so a
// keyed client is served at once, round after round.
TEST_F(FrontDoor, KeylessConnectionsGiveWayToAKeyedClientAtTheCap) {
  start({{"SIDECAR_MAX_CONNECTIONS", "4"}, {"SIDECAR_READ_TIMEOUT", "60"}, {"SIDECAR_IDLE_TIMEOUT", "60"}});
  std::vector<std::unique_ptr<RawConnection>> keyless;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Silent connections, and one kept alive after a keyless request of
    // this PC's own status page.
    for (int i = 0; i < 3; ++i) {
      keyless.push_back(heldConnection());
      ASSERT_NE(keyless.back(), nullptr);
    }
    auto page = heldConnection();
    ASSERT_NE(page, nullptr);
    page->send(head("GET /api/overview", {host()}));
    EXPECT_EQ(page->readReply(10s).status, 200);
    keyless.push_back(std::move(page));

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(serves());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  }
  size_t closed = 0;
  for (auto& connection : keyless) closed += connection->closedWithin(100ms) ? 1 : 0;
  EXPECT_GE(closed, keyless.size() - 4);
  EXPECT_TRUE(sidecar.waitForLog("without the key to make room", 5s)) << sidecar.log();
}

// A refused request ends its connection, so a peer without the key has no
// kept-alive place to knock from again.
TEST_F(FrontDoor, ARefusedRequestEndsItsConnection) {
  start();
  const std::vector<std::pair<std::string, std::vector<std::string>>> refusals = {
      {"GET /api/health", {host()}},                                   // 401
      {"GET /no-such-page", {host(), key()}},                          // 404
      {"POST /api/health", {host(), key(), "Content-Length: 0"}},      // 405
      {"POST /api/sale", {host(), key(), "Content-Length: 99999999"}}, // 413
  };
  for (const auto& [line, headers] : refusals) {
    SCOPED_TRACE(line);
    RawConnection connection(sidecar.port());
    connection.send(head(line, headers));
    RawReply reply = connection.readReply(10s);
    EXPECT_GE(reply.status, 400);
    EXPECT_NE(reply.head.find("Connection: close"), std::string::npos) << reply.head;
    EXPECT_EQ(reply.head.find("Keep-Alive"), std::string::npos) << "a closing answer offers to keep alive: " << reply.head;
    EXPECT_TRUE(reply.closed || connection.closedWithin(2s));
  }
}

TEST_F(FrontDoor, SilentConnectionsAreFreedButAKeptAliveOneWaitsForItsIdleLimit) {
  start({{"SIDECAR_READ_TIMEOUT", "1"}, {"SIDECAR_IDLE_TIMEOUT", "5"}});

  RawConnection silent(sidecar.port());
  RawReply nothing = silent.readReply(10s);
  EXPECT_EQ(nothing.status, 0) << "a connection that never asked got an answer: " << nothing.head;
  EXPECT_TRUE(nothing.closed) << "a silent connection was kept open";

  // Between requests a kept-alive connection is idle, not slow: the read
  // limit does not apply there.
  RawConnection keptAlive(sidecar.port());
  keptAlive.send(head("GET /api/health", {host(), key()}));
  ASSERT_EQ(keptAlive.readReply(10s).status, 200);
  EXPECT_FALSE(keptAlive.closedWithin(2500ms)) << "closed after the read limit while idle";
  keptAlive.send(head("GET /api/health", {host(), key()}));
  EXPECT_EQ(keptAlive.readReply(10s).status, 200);
  EXPECT_TRUE(keptAlive.closedWithin(15s)) << "kept open past the idle limit";

  EXPECT_TRUE(serves());
  EXPECT_TRUE(pairs());
  EXPECT_TRUE(sells());
}

// A request must arrive whole within the read limit from its first byte,
// however steadily it trickles in.
TEST_F(FrontDoor, SlowlySentRequestsAreCutOffWhileOthersAreServed) {
  start({{"SIDECAR_READ_TIMEOUT", "2"}});
  const std::string sale = kSale;
  struct Case {
    const char* what;
    std::string sentAtOnce;
    std::string trickled;
    // Before the request line is whole there is no request to answer yet.
    bool mayCloseWithoutAnswer;
  };
  const std::vector<Case> cases = {
      {"request line", "", head("GET /api/health", {host(), key(), "User-Agent: one byte at a time"}), true},
      {"header lines", "GET /api/health HTTP/1.1\r\n", host() + "\r\n" + key() + "\r\n\r\n", false},
      {"body",
       head("POST /api/sale", {host(), key(), "Content-Type: application/json",
                               "Content-Length: " + std::to_string(sale.size())}),
       sale, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection slow(sidecar.port());
    slow.send(c.sentAtOnce);
    size_t sent = 0;
    while (sent < c.trickled.size() && !slow.readable()) {
      if (!slow.send(c.trickled.substr(sent, 1))) break;
      ++sent;
      if (sent % 4 == 0) {
        EXPECT_TRUE(serves()) << "after " << sent << " slow bytes";
      }
      std::this_thread::sleep_for(300ms);
    }
    EXPECT_LT(sent, c.trickled.size()) << "all of it went through at one byte per 300 ms";
    RawReply reply = slow.readReply(10s);
    if (reply.status != 0 || !c.mayCloseWithoutAnswer) {
      EXPECT_EQ(reply.status, 408) << reply.head;
      EXPECT_EQ(errorText(reply.body), "request timeout");
    }
    EXPECT_TRUE(reply.closed || slow.closedWithin(5s));
  }

  EXPECT_TRUE(serves());
  EXPECT_TRUE(pairs());
  EXPECT_TRUE(sells());

  sidecar.stop();
  const std::regex timedOutLine(R"(^\[(GET|POST)\] /api/(health|sale) 127\.0\.0\.1:\d+ 408 )");
  for (const auto& line : sidecar.logMessages()) {
    if (line.find(" 408 ") == std::string::npos) continue;
    EXPECT_TRUE(std::regex_search(line, timedOutLine)) << line;
  }
}

TEST_F(FrontDoor, ALogViewerThatStopsReadingIsDroppedAfterTheWriteLimit) {
  start({{"SIDECAR_WRITE_TIMEOUT", "1"}});
  // Keyed: the lines of refusals without the key are rationed.
  httplib::Client client("127.0.0.1", sidecar.port());
  client.set_keep_alive(true);
  client.set_bearer_token_auth("test-key");

  // With nothing to send, a viewer is waiting, not stalled.
  SseClient waiting(sidecar.port());
  EXPECT_FALSE(waiting.next(2500ms));
  ASSERT_TRUE(client.Head("/after-the-quiet"));
  EXPECT_FALSE(waiting.until("/after-the-quiet ", 10s).empty()) << "a quiet viewer was dropped";
  waiting.close();

  // Lines until its socket is full and a send has waited out the limit; the
  // stream's own request line shows it ended.
  SseClient stalled(sidecar.port(), 16 * 1024);
  const std::string endLine = "[GET] /logs/stream 127.0.0.1:" + std::to_string(stalled.localPort()) + " 200 ";
  // Client text is logged cut at 256 bytes, but each control character in
  // it as a four-byte escape: lines of about a kilobyte.
  std::string padding;
  for (int i = 0; i < 230; ++i) padding += "%01";
  bool dropped = false;
  for (int batch = 0; batch < 100 && !dropped; ++batch) {
    for (int i = 0; i < 100; ++i) client.Head("/fill-" + std::to_string(batch * 100 + i) + "-" + padding);
    dropped = sidecar.waitForLog(endLine, 300ms);
  }
  EXPECT_TRUE(dropped) << "the stalled viewer was kept";
  EXPECT_TRUE(serves());
}

// Requests announcing a body the program should never read: each is answered
// while the body is still (mostly) unsent, and its connection closed.
TEST_F(FrontDoor, AnnouncedBodiesAreRefusedBeforeTheyAreRead) {
  // A long read limit: an answer within seconds cannot be a timeout.
  start({{"SIDECAR_READ_TIMEOUT", "60"}});
  ASSERT_TRUE(pairs());
  const std::string chunked = "Transfer-Encoding: chunked";
  struct Case {
    const char* what;
    std::string requestLine;
    std::vector<std::string> headers;
    std::string bodyStart;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"50 MB without the key", "POST /api/sale", {host(), "Content-Length: 50000000"}, R"({"ite)", 401,
       "unauthorized"},
      {"endless chunks without the key", "POST /api/sale", {host(), chunked}, "5\r\n{\"ite\r\n", 401,
       "unauthorized"},
      // Transfer codings are named without regard to case; read as bodiless,
      // the chunks would be taken for the next request.
      {"endless chunks, named in capitals, without the key", "POST /api/sale",
       {host(), "Transfer-Encoding: CHUNKED"}, "5\r\n{\"ite\r\n", 401, "unauthorized"},
      {"2 MiB with the key", "POST /api/sale", {host(), key(), "Content-Length: 2097152"}, "", 413,
       "request body too large"},
      {"one byte over the cap", "POST /api/sale", {host(), key(), "Content-Length: " + std::to_string(kBodyCap + 1)},
       "{", 413, "request body too large"},
      {"a length past 64 bits with the key", "POST /api/sale",
       {host(), key(), "Content-Length: 18446744073709551616"}, "{", 413, "request body too large"},
      {"50 MB with the key to a route of another method", "PUT /api/health",
       {host(), key(), "Content-Length: 50000000"}, "x", 405, "method not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection connection(sidecar.port());
    connection.send(head(c.requestLine, c.headers) + c.bodyStart);
    RawReply reply = connection.readReply(10s);
    EXPECT_EQ(reply.status, c.status) << reply.head;
    EXPECT_EQ(errorText(reply.body), c.error);
    EXPECT_TRUE(connection.closedWithin(5s)) << "left open after refusing an announced body";
    EXPECT_TRUE(serves());
  }

  RawConnection unknown(sidecar.port());
  unknown.send(head("POST /nope", {host(), "Content-Length: 50000000"}) + "x");
  RawReply notFound = unknown.readReply(10s);
  EXPECT_EQ(notFound.status, 404) << notFound.head;
  EXPECT_EQ(notFound.body, "404 page not found\n");
  EXPECT_TRUE(unknown.closedWithin(5s));

  EXPECT_TRUE(sells());
}

TEST_F(FrontDoor, AChunkedBodyIsCutWhenItPassesTheCap) {
  start({{"SIDECAR_READ_TIMEOUT", "60"}});
  ASSERT_TRUE(pairs());

  RawConnection growing(sidecar.port());
  ASSERT_TRUE(growing.send(head("POST /api/sale", {host(), key(), "Transfer-Encoding: chunked"})));
  const std::string chunk = "4000\r\n" + std::string(0x4000, ' ') + "\r\n";
  size_t bodyBytes = 0;
  // One chunk past the cap, and no final chunk: a program that waited for
  // the end would never answer.
  while (bodyBytes <= kBodyCap + 0x4000 && !growing.readable()) {
    if (!growing.send(chunk)) break;
    bodyBytes += 0x4000;
  }
  EXPECT_GT(bodyBytes, kBodyCap) << "answered before the body reached the cap";
  RawReply reply = growing.readReply(10s);
  EXPECT_EQ(reply.status, 413) << reply.head;
  EXPECT_EQ(errorText(reply.body), "request body too large");
  EXPECT_TRUE(reply.closed || growing.closedWithin(5s));
  EXPECT_TRUE(serves());

  // Below the cap a chunked body is read whole: the same sale, in two chunks.
  const std::string sale = kSale;
  const std::string firstHalf = sale.substr(0, sale.size() / 2), secondHalf = sale.substr(sale.size() / 2);
  auto hex = [](size_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", n);
    return std::string(text);
  };
  RawConnection small(sidecar.port());
  small.send(head("POST /api/sale", {host(), key(), "Content-Type: application/json", "Transfer-Encoding: chunked"}) +
             hex(firstHalf.size()) + "\r\n" + firstHalf + "\r\n" + hex(secondHalf.size()) + "\r\n" + secondHalf +
             "\r\n0\r\n\r\n");
  RawReply sold = small.readReply(30s);
  EXPECT_EQ(sold.status, 200) << sold.head << "\n" << sold.body;

  // A chunk size that is no number: the body cannot be read, and the reply
  // says why.
  RawConnection malformed(sidecar.port());
  malformed.send(head("POST /api/sale", {host(), key(), "Content-Type: application/json", "Transfer-Encoding: chunked"}) +
                 "zz\r\n{}\r\n0\r\n\r\n");
  RawReply unreadable = malformed.readReply(10s);
  EXPECT_EQ(unreadable.status, 400) << unreadable.head;
  EXPECT_EQ(errorText(unreadable.body), "read error: malformed chunked encoding");
  EXPECT_TRUE(unreadable.closed || malformed.closedWithin(5s));
}

TEST_F(FrontDoor, ABodyOfExactlyTheCapIsRead) {
  start();
  ASSERT_TRUE(pairs());
  std::string body = kSale;
  body.append(kBodyCap - body.size(), ' ');
  httplib::Client client("127.0.0.1", sidecar.port());
  client.set_read_timeout(30s);
  auto sold = client.Post("/api/sale", kKey, body, "application/json");
  ASSERT_TRUE(sold);
  EXPECT_EQ(sold->status, 200) << sold->body;
}

TEST_F(FrontDoor, LongUnknownPathsAreNotFoundAndOverlongOnesRefused) {
  start();
  const std::string longPath = "/" + std::string(8000, 'a');
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE", "GET"}) {
    SCOPED_TRACE(method);
    RawReply reply =
        rawRequest(sidecar.port(), head(std::string(method) + " " + longPath, {host(), key(), "Content-Length: 0"}));
    EXPECT_EQ(reply.status, 404) << reply.head;
    EXPECT_EQ(reply.body, "404 page not found\n");
    EXPECT_TRUE(serves());
  }

  const std::string tooLong = "/" + std::string(8200, 'a');
  RawReply refused = rawRequest(sidecar.port(), head("POST " + tooLong, {host(), key(), "Content-Length: 0"}));
  EXPECT_EQ(refused.status, 414) << refused.head;
  EXPECT_TRUE(serves());
}

// A sale whose first payment's type is an array nested so that the whole
// body is `depth` levels deep (the body's object is level one).
std::string saleWithPaymentTypeNested(int depth) {
  const int arrays = depth - 3;  // body object, payments list, payment object
  return R"({"items":[{"name":"EKMEK","price":1,"qty":1,"vat":1}],"payments":[{"amount":1,"type":)" +
         std::string(static_cast<size_t>(arrays), '[') + std::string(static_cast<size_t>(arrays), ']') + "}]}";
}

TEST_F(FrontDoor, DeeplyNestedBodiesAreRefusedBeforeTheyReachTheSale) {
  start();
  httplib::Client client("127.0.0.1", sidecar.port());
  client.set_read_timeout(30s);
  struct Case {
    int depth;
    bool refused;
  };
  for (Case c : {Case{400000, true}, Case{65, true}, Case{64, false}}) {
    SCOPED_TRACE("depth " + std::to_string(c.depth));
    auto reply = client.Post("/api/sale", kKey, saleWithPaymentTypeNested(c.depth), "application/json");
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    if (c.refused) {
      EXPECT_EQ(reply->status, 400) << reply->body;
      EXPECT_EQ(errorText(reply->body).rfind("invalid sale request: ", 0), 0u) << reply->body;
    } else {
      // Not paired yet: the body was read and the sale turned it down.
      EXPECT_EQ(reply->status, 502) << reply->body;
    }
    EXPECT_TRUE(serves());
  }

  auto pairDeep = client.Post("/api/pair", kKey,
                              R"({"serial":)" + std::string(400000, '[') + std::string(400000, ']') + "}",
                              "application/json");
  ASSERT_TRUE(pairDeep) << httplib::to_string(pairDeep.error());
  EXPECT_EQ(pairDeep->status, 400) << pairDeep->body;
  EXPECT_TRUE(serves());

  EXPECT_TRUE(pairs());
  EXPECT_TRUE(sells());
}

// A point of sale that gives up on a sale still waiting behind another must
// not find it printed later.
TEST_F(FrontDoor, AQueuedSaleWhoseClientLeftIsNeverSent) {
  start();
  ASSERT_TRUE(pairs());

  std::thread first([&] { EXPECT_TRUE(sells()); });
  ASSERT_TRUE(sidecar.waitForLog("[SALE] sale started", 10s));
  json queued = json::parse(kSale);
  queued["reference_id"] = "QUEUED";
  const std::string body = queued.dump();
  RawConnection leaving(sidecar.port());
  leaving.send(head("POST /api/sale", {host(), key(), "Content-Type: application/json",
                                       "Content-Length: " + std::to_string(body.size())}) +
               body);
  EXPECT_TRUE(sidecar.waitForLog("ref=QUEUED", 10s));
  // A reset: a client that only ends its sending may still read the answer.
  leaving.reset();
  first.join();

  EXPECT_TRUE(sidecar.waitForLog("[SALE] abandoned", 10s)) << sidecar.log();
  httplib::Client client("127.0.0.1", sidecar.port());
  client.set_read_timeout(30s);
  auto next = client.Post("/api/sale", kKey, kSale, "application/json");
  ASSERT_TRUE(next);
  ASSERT_EQ(next->status, 200) << next->body;
  EXPECT_EQ(json::parse(next->body)["receipt_no"], 2) << "the abandoned sale was printed";
}

// The routes the tray and a browser on the same PC call without a key: the
// headers a browser sends tell a page of this program from a foreign page
// that makes the browser ask, a page served from another port of this PC
// ("same-site") included.
TEST_F(FrontDoor, KeylessLocalRoutesRefuseWhatAForeignPageWouldSend) {
  start();
  ASSERT_TRUE(pairs());  // unlocking needs a register
  const std::string port = std::to_string(sidecar.port());
  struct Case {
    std::vector<std::string> headers;
    bool servedWithoutKey;
  };
  const std::vector<Case> cases = {
      {{"Host: 127.0.0.1:" + port}, true},
      {{"Host: 127.0.0.1"}, true},
      {{"Host: localhost"}, true},
      {{"Host: localhost:" + port}, true},
      {{"Host: [::1]:" + port}, true},
      {{"Host: [::1]"}, true},
      {{}, false},
      {{"Host: evil.example"}, false},
      {{"Host: 127.0.0.2:" + port}, false},
      {{"Host: localhost.evil.example"}, false},
      {{"Host: 127.0.0.1.evil.example:" + port}, false},
      {{"Host: 127.0.0.1:" + port, "Sec-Fetch-Site: cross-site"}, false},
      {{"Host: 127.0.0.1:" + port, "Sec-Fetch-Site: same-origin"}, true},
      {{"Host: 127.0.0.1:" + port, "Sec-Fetch-Site: same-site"}, false},
      {{"Host: 127.0.0.1:" + port, "Sec-Fetch-Site: none"}, true},
      {{"Host: 127.0.0.1:" + port, "Origin: http://evil.example"}, false},
      {{"Host: 127.0.0.1:" + port, "Origin: null"}, false},
      {{"Host: 127.0.0.1:" + port, "Origin: http://127.0.0.1:" + port}, true},
      {{"Host: 127.0.0.1:" + port, "Origin: http://localhost:" + port}, true},
      {{"Host: 127.0.0.1:" + port, "Origin: http://[::1]:" + port}, true},
      {{"Host: 127.0.0.1:" + port, "Origin: http://127.0.0.1:" + std::to_string(sidecar.port() + 1)}, false},
      {{"Host: 127.0.0.1:" + port, "Origin: http://127.0.0.1"}, false},
      {{"Host: 127.0.0.1:" + port, "Origin: http://127.0.0.1:" + port + ".evil.example"}, false},
      // A browser that sends neither Sec-Fetch-Site nor Origin (an old one,
      // or an image) names the asking page in its Referer.
      {{"Host: 127.0.0.1:" + port, "Referer: http://evil.example/kasa.html"}, false},
      {{"Host: 127.0.0.1:" + port, "Referer: http://127.0.0.1:" + std::to_string(sidecar.port() + 1) + "/"}, false},
      {{"Host: 127.0.0.1:" + port, "Referer: http://127.0.0.1:" + port + "/"}, true},
      {{"Host: localhost:" + port, "Referer: http://localhost:" + port + "/logs"}, true},
      {{"Host: 127.0.0.1:" + port, "Sec-Fetch-Site: same-origin", "Referer: http://127.0.0.1:" + port + "/"}, true},
  };
  for (const char* route : {"/api/unlock", "/logs", "/", "/api/overview", "/openapi.yaml"}) {
    for (const auto& c : cases) {
      std::string described = std::string(route);
      for (const auto& h : c.headers) described += " | " + h;
      if (c.headers.empty()) described += " | no Host";
      SCOPED_TRACE(described);

      RawReply bare = rawRequest(sidecar.port(), head(std::string("GET ") + route, c.headers));
      if (c.servedWithoutKey) {
        EXPECT_EQ(bare.status, 200) << bare.body;
      } else {
        EXPECT_EQ(bare.status, 401);
        EXPECT_EQ(errorText(bare.body), "unauthorized");
      }

      auto keyed = c.headers;
      keyed.push_back(key());
      RawReply withKey = rawRequest(sidecar.port(), head(std::string("GET ") + route, keyed));
      EXPECT_EQ(withKey.status, 200) << withKey.body;
    }
  }

  // The live log too; a stream that is let in never ends, so only the refusals.
  for (const auto& c : cases) {
    if (c.servedWithoutKey) continue;
    RawReply bare = rawRequest(sidecar.port(), head("GET /logs/stream", c.headers));
    EXPECT_EQ(bare.status, 401) << (c.headers.empty() ? "no Host" : c.headers.back());
  }
  EXPECT_TRUE(serves());
}

TEST_F(FrontDoor, TheKeyIsComparedAsSent) {
  start({{"VELMO_ZEL4_BRIDGE_API_KEY", "k%41y"}});
  struct Case {
    std::string authorization;
    int status;
  };
  const std::vector<Case> cases = {
      {"Bearer k%41y", 200},
      {"Bearer kAy", 401},
      {"Bearer k%41y ", 401},
      {"Bearer  k%41y", 401},
      {"bearer k%41y", 401},
      {"Bearer k%41", 401},
      {"Bearer k%41yy", 401},
      {"k%41y", 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Authorization: [" + c.authorization + "]");
    RawReply reply = rawRequest(sidecar.port(), head("GET /api/version", {host(), "Authorization: " + c.authorization}));
    EXPECT_EQ(reply.status, c.status) << reply.body;
  }
}

// The Idempotency-Key as the client wrote it: the HTTP library's copy is
// percent-decoded, which would make "k%31" replay the sale of "k1".
TEST_F(FrontDoor, TheIdempotencyKeyIsTakenAsSent) {
  start();
  ASSERT_TRUE(pairs());
  const std::string body = kSale;
  auto sell = [&](const std::vector<std::string>& keyLines) {
    std::vector<std::string> headers = {host(), key(), "Content-Type: application/json",
                                        "Content-Length: " + std::to_string(body.size())};
    headers.insert(headers.end(), keyLines.begin(), keyLines.end());
    return rawRequest(sidecar.port(), head("POST /api/sale", headers) + body, 30s);
  };
  auto receiptNo = [](const RawReply& reply) {
    json answer = json::parse(reply.body, nullptr, false);
    return answer.is_object() ? answer.value("receipt_no", -1) : -1;
  };
  auto replayed = [](const RawReply& reply) {
    return reply.head.find("Idempotent-Replayed: true") != std::string::npos;
  };
  auto receiptsPrinted = [&] {
    std::ifstream in(sidecar.folder() / "printout.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t count = 0;
    for (size_t at = text.find("MALI FIS"); at != std::string::npos; at = text.find("MALI FIS", at + 1)) ++count;
    return count;
  };

  RawReply plain = sell({"Idempotency-Key: k1"});
  RawReply encoded = sell({"Idempotency-Key: k%31"});
  ASSERT_EQ(plain.status, 200) << plain.body;
  ASSERT_EQ(encoded.status, 200) << encoded.body;
  EXPECT_FALSE(replayed(encoded));
  EXPECT_NE(receiptNo(plain), receiptNo(encoded));
  EXPECT_EQ(receiptsPrinted(), 2u);

  RawReply broken = sell({"Idempotency-Key: zz%0d%0aX"});
  ASSERT_EQ(broken.status, 200) << broken.body;
  RawReply retry = sell({"idempotency-key: zz%0d%0aX"});
  EXPECT_EQ(retry.status, 200) << retry.body;
  EXPECT_TRUE(replayed(retry)) << retry.head;
  EXPECT_EQ(receiptNo(retry), receiptNo(broken));
  EXPECT_TRUE(sidecar.waitForLog("[SALE] Idempotency-Key zz%0d%0aX: answered from the record", 5s)) << sidecar.log();
  EXPECT_EQ(receiptsPrinted(), 3u);

  struct Case {
    const char* what;
    std::vector<std::string> keyLines;
    std::string error;
  };
  const std::string visible = "Idempotency-Key may hold only visible ASCII characters (0x21 to 0x7E)";
  const std::string length = "Idempotency-Key must be 1 to 255 bytes";
  const std::vector<Case> cases = {
      {"empty", {"Idempotency-Key:"}, length},
      {"only blanks", {"Idempotency-Key:   "}, length},
      {"256 bytes", {"Idempotency-Key: " + std::string(256, 'k')}, length},
      {"a space inside", {"Idempotency-Key: k 1"}, visible},
      {"a trailing space", {"Idempotency-Key: k1 "}, visible},
      {"a tab inside", {"Idempotency-Key: k\t1"}, visible},
      {"not ASCII", {"Idempotency-Key: k\xc3\xbc" "1"}, visible},
      {"two fields", {"Idempotency-Key: k1", "Idempotency-Key: k2"}, "more than one Idempotency-Key header"},
      {"two fields, differently written", {"Idempotency-Key: k1", "IDEMPOTENCY-KEY: k1"},
       "more than one Idempotency-Key header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawReply reply = sell(c.keyLines);
    EXPECT_EQ(reply.status, 400) << reply.head;
    EXPECT_EQ(errorText(reply.body), c.error);
  }
  // Control bytes the library itself refuses in any header.
  EXPECT_EQ(sell({std::string("Idempotency-Key: k\x01" "1")}).status, 400);
  EXPECT_EQ(sell({"Idempotency-Key: k\x7f"}).status, 400);
  EXPECT_EQ(receiptsPrinted(), 3u);

  RawReply longest = sell({"Idempotency-Key: " + std::string(255, '~')});
  EXPECT_EQ(longest.status, 200) << longest.body;
}

// Heads that a proxy in front, this program's checks and the HTTP library
// could each read differently: each is answered 400 and its connection
// closed, and nothing sent behind it is taken for a request.
TEST_F(FrontDoor, HeadsThatCouldBeReadTwoWaysAreRefused) {
  start({{"SIDECAR_READ_TIMEOUT", "60"}});
  ASSERT_TRUE(pairs());
  const std::string sale = kSale;
  const std::string saleLength = "Content-Length: " + std::to_string(sale.size());
  const std::string behind = head("GET /api/version", {host(), key()});
  struct Case {
    const char* what;
    std::string request;
  };
  const std::vector<Case> cases = {
      {"a blank line that is a lone LF", "GET /api/health HTTP/1.1\r\n" + host() + "\r\n" + key() + "\r\n\n"},
      {"a field line ended by a lone LF, a Range behind it",
       "GET /api/health HTTP/1.1\r\n" + host() + "\n" + "Range: bytes=9-1\r\n" + key() + "\r\n\r\n"},
      {"a request line ended by a lone LF", "GET /api/health HTTP/1.1\n" + host() + "\r\n" + key() + "\r\n\r\n"},
      {"a blank before the colon of the Idempotency-Key",
       head("POST /api/sale", {host(), key(), "Content-Type: application/json", saleLength, "Idempotency-Key : k1"}) +
           sale},
      {"a tab before the colon", head("POST /api/sale", {host(), key(), "Content-Type: application/json", saleLength,
                                                         "Idempotency-Key\t: k1"}) +
                                     sale},
      {"a field folded onto the line before",
       head("GET /api/health", {host(), key(), "X-Note: a", " Idempotency-Key: k1"})},
      {"a percent-encoded Content-Length", head("POST /api/cancel-sale", {host(), key(), "Content-Length: %35"}) +
                                               "hello"},
      {"a Content-Length with a sign", head("POST /api/cancel-sale", {host(), key(), "Content-Length: +5"}) + "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection connection(sidecar.port());
    connection.send(c.request + behind);
    RawReply reply = connection.readReply(10s);
    EXPECT_EQ(reply.status, 400) << reply.head;
    EXPECT_NE(reply.head.find("Connection: close"), std::string::npos) << reply.head;
    RawReply more = connection.readReply(10s);
    EXPECT_EQ(more.status, 0) << "the request behind was answered: " << more.head;
    EXPECT_TRUE(more.closed);
  }
  std::ifstream printout(sidecar.folder() / "printout.txt");
  std::string printed((std::istreambuf_iterator<char>(printout)), std::istreambuf_iterator<char>());
  EXPECT_EQ(printed.find("MALI FIS"), std::string::npos) << "a refused sale was printed";
  EXPECT_TRUE(serves());
  EXPECT_TRUE(sells());
}

// Peers that end their heads with a lone LF and then wait must not hold the
// places a keyed client needs.
TEST_F(FrontDoor, HeadsEndedByALoneLineFeedHoldNoPlace) {
  start({{"SIDECAR_MAX_CONNECTIONS", "8"}, {"SIDECAR_READ_TIMEOUT", "60"}});
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (int i = 0; i < 8; ++i) {
    waiting.push_back(heldConnection());
    ASSERT_NE(waiting.back(), nullptr);
    waiting.back()->send("GET /api/health HTTP/1.1\r\nHost: x\r\n\n");
  }
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(serves()) << "keyed request " << i;
}

// A client may end its sending once its request is whole (a half-close): it
// still waits for the answer, and its sale is made.
TEST_F(FrontDoor, AClientThatEndsItsSendingAfterAWholeRequestIsAnswered) {
  start();
  ASSERT_TRUE(pairs());
  const std::string sale = kSale;
  RawConnection connection(sidecar.port());
  connection.send(head("POST /api/sale", {host(), key(), "Content-Type: application/json",
                                          "Content-Length: " + std::to_string(sale.size())}) +
                  sale);
  connection.finishSending();
  RawReply reply = connection.readReply(30s);
  EXPECT_EQ(reply.status, 200) << reply.head << "\n" << reply.body;
  json answer = json::parse(reply.body, nullptr, false);
  EXPECT_TRUE(answer.is_object() && answer.value("success", false)) << reply.body;
}

// A page of this PC that asks a keyless route as fast as it can has its
// lines rationed like refusals; keyed requests and the sale keep all of theirs.
TEST_F(FrontDoor, AnsweredRequestsWithoutTheKeyAreRationedInTheLog) {
  start();
  ASSERT_TRUE(pairs());
  httplib::Client page("127.0.0.1", sidecar.port());
  page.set_keep_alive(true);
  httplib::Client pos("127.0.0.1", sidecar.port());
  pos.set_keep_alive(true);
  pos.set_bearer_token_auth("test-key");
  constexpr int kKeyed = 40;
  for (int i = 0; i < 400; ++i) {
    auto polled = page.Get("/logs");
    ASSERT_TRUE(polled);
    ASSERT_EQ(polled->status, 200);
    if (i % 10 == 0) ASSERT_TRUE(pos.Get("/api/health"));
  }
  ASSERT_TRUE(sells());

  sidecar.stop();
  auto lines = sidecar.logMessages();
  EXPECT_LE(countContaining(lines, "[GET] /logs "), static_cast<size_t>(30)) << "keyless lines were not rationed";
  EXPECT_EQ(countContaining(lines, "[GET] /api/health "), static_cast<size_t>(kKeyed));
  EXPECT_EQ(countContaining(lines, "[SALE] OK after "), 1u);
  EXPECT_EQ(countContaining(lines, "[POST] /api/sale "), 1u);
}

// A peer guessing the key is refused for a while after a few wrong ones,
// at once and with its connection closed, and then the right key too: a
// right guess shows no sooner than a wrong one.
TEST_F(FrontDoor, APeerThatKeepsGuessingTheKeyIsRefusedForAWhile) {
  start();
  auto ask = [&](const std::string& authorization) {
    return rawRequest(sidecar.port(), head("GET /api/version", {host(), "Authorization: " + authorization}));
  };
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ask("Bearer guess-" + std::to_string(i)).status, 401) << "guess " << i;
  // Each further wrong key locks the address for a pause that doubles, so
  // the right key soon meets one however slowly this machine answers.
  RawReply refused;
  for (int round = 0; round < 6 && refused.status != 429; ++round) {
    ask("Bearer guess-again");
    refused = ask("Bearer test-key");
  }
  ASSERT_EQ(refused.status, 429) << refused.head;
  EXPECT_EQ(errorText(refused.body), "too many wrong keys; try again later");
  EXPECT_TRUE(std::regex_search(refused.head, std::regex(R"(\r\nRetry-After: [1-9]\d*\r\n)"))) << refused.head;
  EXPECT_NE(refused.head.find("Connection: close"), std::string::npos) << refused.head;

  // The keyless routes of this PC are not a key's.
  EXPECT_EQ(rawRequest(sidecar.port(), head("GET /logs", {host()})).status, 200);
  EXPECT_TRUE(servesWithin(90s)) << "the right key was still refused after the longest pause";
}

}  // namespace
}  // namespace velmo::testing

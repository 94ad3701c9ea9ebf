// The status page's data route against the simulated register: what it
// shows of the sidecar, the pairing, the register and the last sales, and
// that it never waits for a register operation.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "support/project_version.h"
#include "support/sale_fixture.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;
using ojson = nlohmann::ordered_json;

// Adds the overview call and sales with a chosen reference, by which the tests recognise their
// entries in the list.
class OverviewTest : public SaleTest {
 protected:
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value.
  nlohmann::ordered_json overview() {
    Reply reply = call("/api/overview", "GET");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json;
  }

  // With zero lines the sale is refused with 502, which the tests below use to get failed sales
  // quickly.
  static json saleWithReference(const std::string& reference, int lines) {
    json body = saleBody(lines);
    body["reference_id"] = reference;
    return body;
  }
};

TEST_F(OverviewTest, UnpairedShowsTheSidecarAndAsksTheRegisterNothing) {
  // The uptime follows the fixture's clock, so it can be compared exactly: 10800 + 1500 + 7 =
  // 12307 seconds.
  clock.advance(3h + 25min + 7s);
  nlohmann::ordered_json o = overview();
  EXPECT_TRUE(sim.journal().empty());
  EXPECT_EQ(o["version"], kProjectVersion);
  EXPECT_EQ(o["uptime_s"], 3 * 3600 + 25 * 60 + 7);
  EXPECT_EQ(o["driver"]["loaded"], true);
  EXPECT_EQ(o["driver"]["path"], ecr.DLLPath());
  EXPECT_EQ(o["driver"]["version"], ecr.Version());
  // Without a pairing the fields are still there, with empty or zero values.
  EXPECT_EQ(o["pairing"], ojson::parse(R"({"paired":false,"serial":"","address":"","port":0,
                                           "application_no":0,"sections":[]})"));
  EXPECT_EQ(o["register"], ojson::parse(R"({"status":"unpaired"})"));
  // The lock is wanted from the start, before a register is paired.
  EXPECT_EQ(o["keypad_lock_wanted"], true);
  EXPECT_EQ(o["sales"], ojson::array());
}

TEST_F(OverviewTest, PairedShowsThePairingAndOneShortStateProbe) {
  ASSERT_NO_FATAL_FAILURE(connect());
  nlohmann::ordered_json o = overview();
  EXPECT_EQ(o["pairing"], ojson::parse(R"({"paired":true,"serial":"VLM000000001","address":"127.0.0.1","port":59000,
      "application_no":1,"sections":[{"section":1,"name":"GIDA","rate":1},{"section":2,"name":"GENEL","rate":20},
      {"section":3,"name":"KITAP","rate":10}]})"));
  EXPECT_EQ(o["register"], ojson::parse(R"({"status":"ok","ecr_state":1,"meaning":"idle","sale_state":0})"));
  EXPECT_EQ(saleProcs(), (Procs{"ecr_sale_state"}));
  // The probe's timeout limits how long a silent register can hold up the page.
  EXPECT_EQ(sim.journalOf("ecr_sale_state").back()["args"]["timeout_ms"], 1000);
}

TEST_F(OverviewTest, RegisterStateAsTheProbeLeftIt) {
  ASSERT_NO_FATAL_FAILURE(connect());
  struct Case {
    json step;
    json shown;
  };
  // The first three rows are successful probes; state 42 has no known meaning, so its number is
  // shown with an empty text. Results 2 and 17 show as disconnected. Result 6 is another failure
  // and shows as unknown, and the state 9 that came with it is left out.
  const Case cases[] = {
      {{{"out", {{"ecr_state", 9}, {"sale_state", 0}}}},
       {{"status", "ok"}, {"ecr_state", 9}, {"meaning", "Z report due"}, {"sale_state", 0}}},
      {{{"out", {{"ecr_state", 5}, {"sale_state", 6}}}},
       {{"status", "ok"}, {"ecr_state", 5}, {"meaning", "sale open"}, {"sale_state", 6}}},
      {{{"out", {{"ecr_state", 42}, {"sale_state", 0}}}},
       {{"status", "ok"}, {"ecr_state", 42}, {"meaning", ""}, {"sale_state", 0}}},
      {{{"result", 2}}, {{"status", "disconnected"}}},
      {{{"result", 17}}, {{"status", "disconnected"}}},
      {{{"result", 6}, {"out", {{"ecr_state", 9}}}}, {{"status", "unknown"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step.dump());
    // A new script for each row, with one step for the one probe an overview makes.
    script({{"ecr_sale_state", json::array({c.step})}});
    // Converted to plain json, whose keys are sorted, so the order of the fields does not matter
    // here.
    EXPECT_EQ(json(overview()["register"]), c.shown);
  }
}

// The wish follows the unlock and lock calls, and the overview reports it after each.
TEST_F(OverviewTest, ShowsTheKeypadWish) {
  ASSERT_NO_FATAL_FAILURE(connect());
  EXPECT_EQ(overview()["keypad_lock_wanted"], true);
  ASSERT_EQ(call("/api/unlock", "GET").status, 200);
  EXPECT_EQ(overview()["keypad_lock_wanted"], false);
  ASSERT_EQ(call("/api/lock", "GET").status, 200);
  EXPECT_EQ(overview()["keypad_lock_wanted"], true);
}

TEST_F(OverviewTest, ListsTheLastSalesNewestFirst) {
  ASSERT_NO_FATAL_FAILURE(connect());
  const Clock::time_point before = clock.now();
  // The markup in the reference must come back unchanged, as the route delivers data and the page
  // shows it as text.
  Reply sold = sale(saleWithReference("POS-<b>1</b>", 2));
  ASSERT_EQ(sold.status, 200) << sold.body;
  // Measured on the fixture's clock around the call, so the listed duration can be compared for
  // equality.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - before).count();
  clock.advance(40s);
  Reply refused = sale(saleWithReference("POS-2", 0));
  ASSERT_EQ(refused.status, 502) << refused.body;
  clock.advance(5s);

  nlohmann::ordered_json sales = overview()["sales"];
  ASSERT_EQ(sales.size(), 2u) << sales.dump();
  EXPECT_EQ(sales[0]["reference"], "POS-2");
  EXPECT_EQ(sales[0]["success"], false);
  EXPECT_EQ(sales[0]["code"], refused.json["code"]);
  // A failed sale carries a code and no receipt number, a successful one the reverse.
  EXPECT_FALSE(sales[0].contains("receipt_no"));
  EXPECT_EQ(sales[0]["seconds_ago"], 5);
  EXPECT_EQ(sales[1]["reference"], "POS-<b>1</b>");
  EXPECT_EQ(sales[1]["success"], true);
  EXPECT_EQ(sales[1]["receipt_no"], sold.json["receipt_no"]);
  EXPECT_FALSE(sales[1].contains("code"));
  // The advances of 40 and 5 seconds after the first sale add up to 45.
  EXPECT_EQ(sales[1]["seconds_ago"], 45);
  EXPECT_EQ(sales[1]["duration_ms"], took);
  // The local time depends on the machine, so just its form is checked.
  const std::regex localTime(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  for (const auto& listed : sales) {
    EXPECT_TRUE(std::regex_match(listed["time"].get<std::string>(), localTime)) << listed.dump();
  }
}

TEST_F(OverviewTest, KeepsOnlyTheLastTwentySales) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // Failed sales take places in the list too. Of 22 the oldest two, R1 and R2, drop out, which
  // leaves R22 down to R3.
  for (int i = 1; i <= 22; ++i) {
    ASSERT_EQ(sale(saleWithReference("R" + std::to_string(i), 0)).status, 502);
  }
  nlohmann::ordered_json sales = overview()["sales"];
  ASSERT_EQ(sales.size(), 20u);
  EXPECT_EQ(sales.front()["reference"], "R22");
  EXPECT_EQ(sales.back()["reference"], "R3");
}

// While a sale holds the register its driver calls queue on the call
// thread; a state probe would wait behind them, so none is made.
TEST_F(OverviewTest, DuringASaleTheRegisterIsBusyAndNotAsked) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // The slow line keeps the sale running while the overview is asked for.
  script({{"add_sale_item", json::array({{{"delay_ms", 1500}}})}});
  std::thread seller([this] { EXPECT_EQ(sale(saleWithReference("SLOW", 1)).status, 200); });
  while (!services->saleLock.busy()) std::this_thread::sleep_for(1ms);

  // The wait above ends once the sale holds the lock; asking earlier could find the register idle.
  nlohmann::ordered_json during = overview();
  EXPECT_EQ(during["register"], ojson::parse(R"({"status":"busy"})"));
  // A sale is listed when it has ended, not while it runs.
  EXPECT_EQ(during["sales"], ojson::array());
  // The journal is read after the sale has finished, so its order of calls is complete.
  seller.join();
  // A probe queued during the slow line would run right after it, before
  // the sale's own next step.
  Procs procs = saleProcs();
  auto line = std::find(procs.begin(), procs.end(), "add_sale_item");
  // Both checks must stop the test, as the line after them dereferences the step that follows the
  // slow one.
  ASSERT_NE(line, procs.end());
  ASSERT_NE(line + 1, procs.end());
  EXPECT_NE(*(line + 1), "ecr_sale_state") << "the page's probe reached the register during the sale";

  // With the lock free again the state is probed as usual, and the finished sale is listed.
  nlohmann::ordered_json after = overview();
  EXPECT_EQ(after["register"]["status"], "ok");
  ASSERT_EQ(after["sales"].size(), 1u);
  EXPECT_EQ(after["sales"][0]["reference"], "SLOW");
}

TEST_F(OverviewTest, ThePageIsSelfContainedAndShowsDataAsText) {
  Reply page = call("/", "GET");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<meta name=\"viewport\""), std::string::npos);
  EXPECT_NE(page.body.find("href=\"/logs\""), std::string::npos);
  EXPECT_NE(page.body.find("\"/api/overview\""), std::string::npos);
  // The addresses, "src=" and "<link" would load something from outside the page; "innerHTML"
  // would let a reference such as the one with markup above be read as HTML.
  for (const char* outside : {"http://", "https://", "src=", "innerHTML", "<link"}) {
    EXPECT_EQ(page.body.find(outside), std::string::npos) << outside;
  }
}

}  // namespace
}  // namespace velmo::testing

// POST /api/sale with an Idempotency-Key against the simulator: the answers
// a retry gets, what reaches the register, and how a sale whose process
// ended before its answer is resolved from the register.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "store/sale_records.h"
#include "sale/sale_request.h"
#include "support/sale_fixture.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInProgress = R"({"error":"a sale with this Idempotency-Key is in progress"})";
constexpr const char* kDifferent = R"({"error":"Idempotency-Key reused with a different request"})";

class KeyedSaleTest : public SaleTest {
 protected:
  Reply keyed(const std::string& key, const json& body) { return keyedText(key, body.dump()); }

  Reply keyedText(const std::string& key, const std::string& body) {
    Reply reply = call("/api/sale", "POST", body, {{"Idempotency-Key", key}});
    EXPECT_FALSE(services->saleLock.busy()) << "the sale lock is still held";
    return reply;
  }

  static bool replayed(const Reply& reply) {
    auto it = reply.headers.find("Idempotent-Replayed");
    return it != reply.headers.end() && it->second == "true";
  }

  std::optional<SaleRecord> record(const std::string& key) {
    Result<std::optional<SaleRecord>> found = records.find(key);
    EXPECT_TRUE(found.ok()) << found.status().message();
    return found.ok() ? *found : std::nullopt;
  }

  std::size_t count(const std::string& proc, std::size_t from) const {
    std::size_t n = 0;
    auto lines = sim.journal();
    for (std::size_t i = from; i < lines.size(); ++i) n += lines[i]["proc"] == proc ? 1 : 0;
    return n;
  }

  ReceiptMark registerMark() {
    return {ecr.CurrentZ(2000).value, ecr.CurrentSlipNo(2000).value};
  }

  static std::string canonical(const json& body) {
    Result<DecodedSale> decoded = decodeKeyedSaleRequest(body.dump());
    EXPECT_TRUE(decoded.ok());
    return decoded.ok() ? decoded->canonical : "";
  }

  // The record a process leaves when it ends while the register closes the
  // sale of body (all its lines sent: 2000 kuruş for saleBody(2)).
  void recordInterrupted(const std::string& key, const json& body) {
    ASSERT_TRUE(records.start(key, canonical(body), clock.wallNow()).ok());
    ASSERT_TRUE(records.markOpening(key, registerMark(), "VLM000000001").ok());
    ASSERT_TRUE(records.markLinesSent(key, 2000).ok());
  }

  // A sale opened on the register directly, as a process that ended left it.
  void openASale(std::uint64_t kurus = 1000) {
    ASSERT_EQ(ecr.StartSale(5000), VelmoNoError);
    VelmoEcrSaleItem item{};
    item.UnitPrice = kurus;
    item.Multiplier = 1000;
    item.Section = 2;
    VelmoEcrSaleTotals totals{};
    ASSERT_EQ(ecr.AddSaleItem(10000, item, totals), VelmoNoError);
  }
  // A sale the register closes on its own, as an interrupted one would when
  // its card payment goes through after its process ended.
  void printASale(std::uint64_t kurus) {
    ASSERT_NO_FATAL_FAILURE(openASale(kurus));
    ASSERT_EQ(ecr.EndSale(1), VelmoNoError);
  }

  SaleRecords records{*store};
};

TEST_F(KeyedSaleTest, TheSameKeyAndBodyAgainGetTheRecordedAnswerWithoutTheRegister) {
  ASSERT_NO_FATAL_FAILURE(connect());
  Reply first = keyed("pos-1042", saleBody(2));
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json["receipt_no"], 1);
  EXPECT_FALSE(replayed(first));
  std::optional<SaleRecord> stored = record("pos-1042");
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->Answer);
  EXPECT_EQ(stored->Answer->Body, first.body);
  EXPECT_EQ(stored->Total, 2000u);

  const std::size_t before = sim.journal().size();
  // The same sale in another layout and key order is the same request.
  Reply again = keyedText("pos-1042", json::parse(saleBody(2).dump()).dump(2));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, first.body);
  EXPECT_TRUE(replayed(again));
  EXPECT_EQ(sim.journal().size(), before) << "the register was not asked";
  EXPECT_TRUE(log.contains("[SALE] Idempotency-Key pos-1042: answered from the record (status 200)"));

  Reply other = keyed("pos-1043", saleBody(2));
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.json["receipt_no"], 2) << "another key is another sale";
}

TEST_F(KeyedSaleTest, AFailedSaleOnTheRegisterIsRecordedAndReplayedToo) {
  ASSERT_NO_FATAL_FAILURE(connect({{"card", {{"polls", 1}, {"outcome", "declined"}}}}));
  json card = saleBody(1, json::array({{{"type", "credit_card"}, {"amount", 10}}}));
  Reply declined = keyed("card-1", card);
  ASSERT_EQ(declined.status, 502) << declined.body;
  EXPECT_EQ(declined.json["code"], "VZ4_CARD_DECLINED");

  const std::size_t before = sim.journal().size();
  Reply again = keyed("card-1", card);
  EXPECT_EQ(again.status, 502);
  EXPECT_EQ(again.body, declined.body);
  EXPECT_TRUE(replayed(again));
  EXPECT_EQ(sim.journal().size(), before);
}

TEST_F(KeyedSaleTest, TheSameKeyWithAnotherBodyIsRefusedAndNothingIsSent) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_EQ(keyed("k", saleBody(2)).status, 200);
  const std::size_t before = sim.journal().size();

  Reply other = keyed("k", saleBody(3));
  EXPECT_EQ(other.status, 422);
  EXPECT_EQ(other.body, std::string(kDifferent) + "\n");
  EXPECT_FALSE(replayed(other));
  EXPECT_EQ(sim.journal().size(), before);
}

TEST_F(KeyedSaleTest, TheSameKeyWhileItsSaleRunsIsInProgress) {
  ASSERT_NO_FATAL_FAILURE(connect());
  sim.writeScenario({{"latency_ms", {{"add_sale_item", 1500}}}});
  Reply first;
  std::thread running([&] { first = keyed("slow", saleBody(1)); });
  while (sim.journalOf("start_sale").empty()) std::this_thread::sleep_for(1ms);

  Reply second = call("/api/sale", "POST", saleBody(1).dump(), {{"Idempotency-Key", "slow"}});
  running.join();
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body, std::string(kInProgress) + "\n");
  EXPECT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(sim.journalOf("start_sale").size(), 1u);

  Reply third = keyed("slow", saleBody(1));
  EXPECT_EQ(third.body, first.body);
  EXPECT_TRUE(replayed(third));
}

// A sale refused before it opened on the register leaves no record, so its
// retry simply runs, corrected body and all.
TEST_F(KeyedSaleTest, ASaleRefusedBeforeTheRegisterLeavesNoRecord) {
  Reply unpaired = keyed("early", saleBody(1));
  EXPECT_EQ(unpaired.status, 502);
  EXPECT_EQ(unpaired.json["code"], "VZ4_NOT_PAIRED");
  EXPECT_FALSE(record("early"));

  ASSERT_NO_FATAL_FAILURE(connect());
  json tooDear = saleBody(1);
  tooDear["items"][0]["price"] = 1e20;  // more kuruş than the register's record holds
  json noItems = saleBody(0);
  json barter = saleBody(1, json::array({{{"type", "barter"}, {"amount", 10}}}));
  for (const json& body : {tooDear, noItems, barter}) {
    Reply refused = keyed("early", body);
    EXPECT_EQ(refused.status, 502) << refused.body;
    EXPECT_EQ(refused.json["code"], "VZ4_INVALID_ARG");
    EXPECT_FALSE(record("early"));
  }
  EXPECT_TRUE(sim.journalOf("start_sale").empty());

  Reply corrected = keyed("early", saleBody(1));
  EXPECT_EQ(corrected.status, 200) << corrected.body;
  EXPECT_FALSE(replayed(corrected));
}

// A line the register refuses is found only once the sale is open on it; the
// sale is cancelled there, and that answer is the key's.
TEST_F(KeyedSaleTest, ASaleCancelledOnTheRegisterKeepsItsAnswer) {
  ASSERT_NO_FATAL_FAILURE(connect());
  script({{"add_sale_item", json::array({json{{"result", 4}}})}});
  json body = saleBody(1);
  Reply refused = keyed("late", body);
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.json["code"], "VZ4_INVALID_ARG");
  EXPECT_EQ(sim.journalOf("cancel_sale").size(), 1u);
  EXPECT_TRUE(replayed(keyed("late", body)));
  EXPECT_EQ(keyed("late", saleBody(2)).status, 422);
  EXPECT_EQ(sim.journalOf("start_sale").size(), 1u);
}

TEST_F(KeyedSaleTest, AKeyMustBeOneTo255VisibleAsciiBytes) {
  ASSERT_NO_FATAL_FAILURE(connect());
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const Case cases[] = {
      {"empty", {{"Idempotency-Key", ""}}, 400},
      {"256 bytes", {{"Idempotency-Key", std::string(256, 'k')}}, 400},
      {"twice", {{"Idempotency-Key", "a"}, {"Idempotency-Key", "b"}}, 400},
      {"a space inside", {{"Idempotency-Key", "k 1"}}, 400},
      {"a tab inside", {{"Idempotency-Key", "k\t1"}}, 400},
      {"not ASCII", {{"Idempotency-Key", "k\xc3\xbc"}}, 400},
      {"255 bytes", {{"Idempotency-Key", std::string(255, 'k')}}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = call("/api/sale", "POST", saleBody(1).dump(), c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 400) {
      EXPECT_TRUE(reply.json["error"].is_string());
    }
  }
  EXPECT_EQ(sim.journalOf("start_sale").size(), 1u);
}

// ---- A sale whose process ended before its answer ----

class InterruptedSale;

// What the register went through after the interrupted sale read its mark,
// before this process sold anything.
struct Interrupted {
  const char* name;
  bool opened;  // the record holds the mark
  bool total;   // and the sale's total (its lines were all on the register)
  std::function<void(InterruptedSale&)> after;
  int status;
  int receiptsSince;  // the answer's receipt number, counted from the mark
  bool soldAgain;
  // The register noted with the mark; empty: none, as in records kept before
  // the serial was.
  std::string openedOn = "VLM000000001";
};

// The interrupted sale is saleBody(2): 20 lira, 2000 kuruş.
class InterruptedSale : public KeyedSaleTest, public ::testing::WithParamInterface<Interrupted> {
 public:
  using KeyedSaleTest::openASale;
  using KeyedSaleTest::printASale;
  void sellPlain(int lines) {
    Reply reply = sale(saleBody(lines));
    ASSERT_EQ(reply.status, 200) << reply.body;
  }
};

std::vector<Interrupted> interruptions() {
  return {
      {"NeverOpened", false, false, [](InterruptedSale&) {}, 200, 1, true},
      {"LeftOpenOnTheRegister", true, true, [](InterruptedSale& t) { t.openASale(); }, 200, 1, true},
      {"PrintedItsReceipt", true, true, [](InterruptedSale& t) { t.printASale(2000); }, 200, 1, false},
      {"AReceiptOfAnotherTotalPrinted", true, true, [](InterruptedSale& t) { t.printASale(1000); }, 200, 2, true},
      {"ClosedNeverSentButAReceiptPrinted", true, false, [](InterruptedSale& t) { t.printASale(2000); }, 200, 2,
       true},
      {"TwoReceiptsSince", true, true,
       [](InterruptedSale& t) {
         t.printASale(2000);
         t.printASale(1000);
       },
       502, 0, false},
      // The next sale settles the interrupted one before it opens, so the
      // receipt of the same total it prints is never taken for the other's.
      {"ASaleOfTheSameTotalRanFirst", true, true, [](InterruptedSale& t) { t.sellPlain(2); }, 200, 2, true},
      {"ASaleOfTheSameTotalRanFirstWhileTheOtherWasOpen", true, true,
       [](InterruptedSale& t) {
         t.openASale(2000);
         t.sellPlain(2);
       },
       200, 2, true},
      // The PC was paired with another register since: that register's
      // numbering tells nothing of the sale, even standing where it began.
      {"OpenedOnAnotherRegister", true, true, [](InterruptedSale&) {}, 502, 0, false, "VLM000000077"},
      {"OpenedOnAnotherRegisterThatPrintedTheNextReceipt", true, true,
       [](InterruptedSale& t) { t.printASale(2000); }, 502, 0, false, "VLM000000077"},
      {"NotedBeforeTheSerialWasKept", true, true, [](InterruptedSale& t) { t.printASale(2000); }, 200, 1, false, ""},
      {"NotedBeforeTheSerialWasKeptAndNothingPrinted", true, true, [](InterruptedSale&) {}, 200, 1, true, ""},
  };
}

TEST_P(InterruptedSale, IsSettledFromTheRegisterBeforeAnyOtherSaleAndNeverAnsweredWithAnotherReceipt) {
  const Interrupted& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(connect());
  const json body = saleBody(2);
  const ReceiptMark mark = registerMark();
  ASSERT_TRUE(records.start("crashed", canonical(body), clock.wallNow()).ok());
  if (c.opened) {
    ASSERT_TRUE(records.markOpening("crashed", mark, c.openedOn).ok());
  }
  if (c.total) {
    ASSERT_TRUE(records.markLinesSent("crashed", 2000).ok());
  }
  ASSERT_NO_FATAL_FAILURE(c.after(*this));
  const std::size_t from = sim.journal().size();
  const std::string printedBefore = sim.printout();

  Reply retry = keyed("crashed", body);
  ASSERT_EQ(retry.status, c.status) << retry.body;
  EXPECT_FALSE(replayed(retry));
  EXPECT_EQ(count("start_sale", from), c.soldAgain ? 1u : 0u);
  if (c.status == 200) {
    EXPECT_EQ(retry.json["receipt_no"], mark.ReceiptNo + static_cast<std::uint32_t>(c.receiptsSince));
    EXPECT_EQ(retry.json["totals"]["total_amount"], 20.0);
  } else {
    EXPECT_EQ(retry.json["code"], "VZ4_INVALID_STATE");
    EXPECT_EQ(retry.json["retryable"], nullptr);
  }
  EXPECT_EQ(sim.printout().size() > printedBefore.size(), c.soldAgain) << "printed only when sold again";

  const std::size_t settled = sim.journal().size();
  Reply again = keyed("crashed", body);
  EXPECT_EQ(again.body, retry.body);
  EXPECT_TRUE(replayed(again));
  EXPECT_EQ(sim.journal().size(), settled);
}

INSTANTIATE_TEST_SUITE_P(Cases, InterruptedSale, ::testing::ValuesIn(interruptions()),
                         [](const ::testing::TestParamInfo<Interrupted>& param) { return param.param.name; });

TEST_F(KeyedSaleTest, AnInterruptedSaleWaitsWhileTheRegisterCannotBeAsked) {
  ASSERT_NO_FATAL_FAILURE(connect());
  const json body = saleBody(2);
  ASSERT_NO_FATAL_FAILURE(recordInterrupted("crashed", body));
  EcrPair pairing = *storedRecord(*store);
  ASSERT_TRUE(store->DeletePair().ok());

  Reply unpaired = keyed("crashed", body);
  EXPECT_EQ(unpaired.status, 502);
  EXPECT_EQ(unpaired.json["code"], "VZ4_NOT_PAIRED");
  std::optional<SaleRecord> kept = record("crashed");
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->Answer) << "left for a retry";
  EXPECT_TRUE(kept->Before);

  // Until it is settled no other sale may change what the register shows.
  ASSERT_TRUE(store->SavePair(pairing).ok());
  sim.writeScenario({{"script", {{"current_z", json::array({{{"result", 2}, {"detail", 512}, {"repeat", 3}}})}}}});
  for (const Reply& other : {sale(saleBody(2)), keyed("other", saleBody(2))}) {
    EXPECT_EQ(other.status, 502) << other.body;
    EXPECT_EQ(other.json["code"], "VZ4_CONNECTION");
  }
  EXPECT_TRUE(sim.journalOf("start_sale").empty());
  sim.writeScenario(json::object());

  Reply retry = keyed("crashed", body);
  EXPECT_EQ(retry.status, 200) << retry.body;
  EXPECT_EQ(sim.journalOf("start_sale").size(), 1u);
}

// ---- The 24-hour window ----

TEST_F(KeyedSaleTest, ARecordOlderThan24HoursIsGoneAndTheKeySellsAgain) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_EQ(keyed("daily", saleBody(1)).status, 200);
  ASSERT_EQ(keyed("kept", saleBody(1)).status, 200);

  clock.advance(23h);
  services->keyedSales.removeExpired();
  EXPECT_TRUE(record("daily")) << "still inside the window";
  EXPECT_TRUE(replayed(keyed("daily", saleBody(1))));

  clock.advance(1h + 1s);
  // Past the window a key sells again even before the sweep has run.
  Reply fresh = keyed("daily", saleBody(1));
  EXPECT_EQ(fresh.status, 200);
  EXPECT_FALSE(replayed(fresh));
  EXPECT_EQ(fresh.json["receipt_no"], 3);

  services->keyedSales.removeExpired();
  EXPECT_FALSE(record("kept"));
  EXPECT_TRUE(record("daily")) << "recorded anew an hour ago";
  EXPECT_TRUE(log.contains("[SALE] removed 1 sale records older than 24h"));
}

// A power cut of more than a day: the sale interrupted before it must still
// be settled from the register, never sold again as a new sale.
TEST_F(KeyedSaleTest, ARecordWithoutItsAnswerOutlivesTheWindow) {
  ASSERT_NO_FATAL_FAILURE(connect());
  const json body = saleBody(2);
  ASSERT_NO_FATAL_FAILURE(recordInterrupted("before-the-cut", body));
  // Its card payment went through on the register after the PC lost power.
  ASSERT_NO_FATAL_FAILURE(printASale(2000));

  clock.advance(30h);
  services->keyedSales.removeExpired();
  Reply retry = keyed("before-the-cut", body);
  EXPECT_EQ(retry.status, 200) << retry.body;
  EXPECT_EQ(retry.json["receipt_no"], 1);
  EXPECT_TRUE(sim.journalOf("start_sale").size() == 1u) << "only the sale made by hand above";
}

// Without the header nothing is recorded: a repeated body is a new sale.
TEST_F(KeyedSaleTest, WithoutTheHeaderEverySaleRuns) {
  ASSERT_NO_FATAL_FAILURE(connect());
  EXPECT_EQ(sale(saleBody(1)).json["receipt_no"], 1);
  Reply second = sale(saleBody(1));
  EXPECT_EQ(second.json["receipt_no"], 2);
  EXPECT_FALSE(replayed(second));
  EXPECT_EQ(second.headers.count("Idempotent-Replayed"), 0u);
}

}  // namespace
}  // namespace velmo::testing

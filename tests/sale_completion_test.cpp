// After the end-of-sale call: waiting for the register and its card
// terminal, the stuck and deadline rules in virtual time, and the read-back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "app/replies.h"
#include "sale/sale_completion.h"
#include "support/case_name.h"
#include "support/sale_fixture.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;
using Sleeps = std::vector<Clock::duration>;

// Builds one scripted answer to a state read. With repeat it serves that many reads in a row:
// state(5, 6, 3) followed by state(5, 15) covers four polls.
json state(int ecrState, int saleState, int repeat = 1) {
  json step = {{"out", {{"ecr_state", ecrState}, {"sale_state", saleState}}}};
  if (repeat != 1) step["repeat"] = repeat;
  return step;
}

// The completion polls: the first state read of a sale is the pre-sale
// recovery's, which the register answers itself.
json polls(std::vector<json> steps) {
  // The empty first step scripts nothing for the recovery's read; without it the steps would be
  // served one read too early.
  json list = json::array({json::object()});
  for (auto& step : steps) list.push_back(std::move(step));
  return list;
}

class SaleCompletionTest : public SaleTest {
 protected:
  // Leaves out the recovery's read. At least one state read must have been recorded, or the
  // unsigned subtraction wraps round.
  std::size_t completionPolls() const { return saleCalls("ecr_sale_state").size() - 1; }
};

// Declined and Cancelled give the same code and message; the reply tells them apart by its raw
// text alone.
enum class Outcome { Finished, Declined, Cancelled };

struct WaitCase {
  const char* label;
  std::vector<json> polls;
  Outcome outcome;
  // Counts completion polls, without the state read made before the sale.
  std::size_t pollCount;
};

class SaleWaitTest : public SaleCompletionTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(SaleWaitTest, EndsByWhatTheRegisterShows) {
  const WaitCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(connect());
  script({{"ecr_sale_state", polls(c.polls)}});
  Reply reply = sale(saleBody(1));

  EXPECT_EQ(completionPolls(), c.pollCount);
  Procs procs = saleProcs();
  switch (c.outcome) {
    case Outcome::Finished:
      EXPECT_EQ(reply.status, 200) << reply.body;
      EXPECT_TRUE(saleCalls("cancel_sale").empty());
      break;
    case Outcome::Declined:
    case Outcome::Cancelled:
      EXPECT_EQ(reply.status, 502);
      EXPECT_EQ(reply.json["code"], "VZ4_CARD_DECLINED");
      // A refused card is no driver error, so the reply has neither field, although the log line
      // checked in SaleCardTest prints errno=0 and retryable=false.
      EXPECT_FALSE(reply.json.contains("errno"));
      EXPECT_FALSE(reply.json.contains("retryable"));
      EXPECT_EQ(reply.json["error"], "Kart işlemi reddedildi");
      EXPECT_EQ(reply.json["raw"], c.outcome == Outcome::Declined ? "card declined" : "card cancelled");
      // The poll that shows the refusal is the last one: the cancellation follows directly, then
      // the keys are blocked.
      EXPECT_EQ(Procs(procs.end() - 3, procs.end()), (Procs{"ecr_sale_state", "cancel_sale", "block_ecr_keys"}));
      EXPECT_EQ(saleCalls("cancel_sale")[0]["args"]["timeout_ms"], 5000);
      break;
  }
  // Starts at 1 to pass over the recovery's read.
  for (std::size_t i = 1; i < saleCalls("ecr_sale_state").size(); ++i) {
    EXPECT_EQ(saleCalls("ecr_sale_state")[i]["args"]["timeout_ms"], 1000);
  }
  // The first poll comes at once and no pause follows the last, so four polls mean three sleeps.
  EXPECT_EQ(saleSleeps(), Sleeps(c.pollCount - 1, 1s)) << "one second between polls";
}

// Register state 1 or 7 ends the wait whatever the sale state, and so does sale state 0. Sale
// state 15 finishes the sale after the card step 6; without that step it counts as stuck, as
// SaleStuckTest shows. Leaving 6 for a state such as 2 or 3 is a decline, and register state 13 is
// a cancellation even when no card step was seen.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SaleWaitTest,
    ::testing::Values(
        WaitCase{"nothing pending at once", {state(5, 0)}, Outcome::Finished, 1},
        WaitCase{"register done whatever the sale state", {state(7, 3)}, Outcome::Finished, 1},
        WaitCase{"register back at rest", {state(1, 9)}, Outcome::Finished, 1},
        WaitCase{"lines then nothing pending", {state(5, 3), state(5, 4), state(5, 0)}, Outcome::Finished, 3},
        WaitCase{"card then closed", {state(5, 6, 3), state(5, 15)}, Outcome::Finished, 4},
        WaitCase{"card then register done", {state(5, 6), state(1, 4)}, Outcome::Finished, 2},
        WaitCase{"card then left to another state", {state(5, 6, 2), state(5, 2)}, Outcome::Declined, 3},
        WaitCase{"card then lines again", {state(5, 6), state(5, 3)}, Outcome::Declined, 2},
        WaitCase{"card cancelled on the terminal", {state(5, 6), state(13, 2)}, Outcome::Cancelled, 2},
        WaitCase{"terminal cancel without a card step", {state(5, 3), state(13, 0)}, Outcome::Cancelled, 2}),
    LabelAsName());

// The simulated card terminal, as a shop sees it.
struct CardCase {
  // Serves twice: as the setting for the simulated terminal and as the name of the test case.
  const char* outcome;
  const char* raw;
  const char* logLine;
};

class SaleCardTest : public SaleCompletionTest, public ::testing::WithParamInterface<CardCase> {};

TEST_P(SaleCardTest, RefusedCardCancelsTheSale) {
  ASSERT_NO_FATAL_FAILURE(connect({{"card", {{"polls", 2}, {"outcome", GetParam().outcome}}}}));
  Reply reply = sale(saleBody(2, json::array({{{"type", "credit_card"}}})));
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.json["raw"], GetParam().raw);
  EXPECT_TRUE(log.contains(GetParam().logLine));
  // The terminal stays in the card step for two polls and the third shows the refusal. The two
  // pauses of one second between them make the "after 2s" in the log line below.
  EXPECT_EQ(completionPolls(), 3u);
  EXPECT_EQ(ecr.EcrSaleState(1000).ecrState, 1) << "nothing is left open";
  EXPECT_TRUE(log.contains("[SALE] FAILED after 2s: code=VZ4_CARD_DECLINED errno=0 retryable=false "
                           "error=Kart işlemi reddedildi"));
}

INSTANTIATE_TEST_SUITE_P(Outcomes, SaleCardTest,
                         ::testing::Values(CardCase{"declined", "card declined",
                                                    "[SALE] card declined (ecr=5 sale=2) — cancelling"},
                                           CardCase{"cancelled", "card cancelled",
                                                    "[SALE] card payment cancelled by EFT-POS"}),
                         [](const ::testing::TestParamInfo<CardCase>& param) { return caseName(param.param.outcome); });

// A sale showing one state (other than the card step) for more than 30 s.
struct StuckCase {
  const char* label;
  int saleState;
  json cancel;  // script of cancel_sale; empty: the register answers
  // True when the link must be set up anew between the cancellation and the blocking of the keys.
  bool freshLink;
};

class SaleStuckTest : public SaleCompletionTest, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(SaleStuckTest, IsCancelledAfterThirtySeconds) {
  const StuckCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(connect());
  // A hundred equal answers outlast the limit, so the wait is ended by the clock and not by the
  // script running out.
  json steps = {{"ecr_sale_state", polls({state(5, c.saleState, 100)})}};
  // An empty script is left out, so the simulated register decides about the cancellation by
  // itself.
  if (!c.cancel.empty()) steps["cancel_sale"] = c.cancel;
  script(steps);
  Reply reply = sale(saleBody(1));

  EXPECT_EQ(reply.status, 502);
  // The reply is the same for the three cases, however the cancellation itself went.
  EXPECT_EQ(reply.body,
            "{\"success\":false,\"code\":\"VZ4_TIMEOUT\",\"retryable\":true,"
            "\"error\":\"Satış zaman aşımına uğradı — iptal edildi\",\"raw\":\"stuck sale\"}\n");
  // The limit must be exceeded, not just reached: at second 30 the sale is still given time, and
  // the poll at second 31 ends it.
  EXPECT_TRUE(log.contains("[SALE] poll: sale stuck in state " + std::to_string(c.saleState) +
                           " for 31s — cancelling"));
  EXPECT_EQ(completionPolls(), 32u);  // seconds 0 to 31
  Procs procs = saleProcs();
  auto cancel = std::find(procs.begin(), procs.end(), "cancel_sale");
  ASSERT_NE(cancel, procs.end());
  // What follows the first cancellation is compared whole, so a second cancellation or another
  // poll would fail the test.
  Procs after(cancel + 1, procs.end());
  if (c.freshLink) {
    EXPECT_EQ(after, concat({relink(), {"block_ecr_keys"}}));
  } else {
    EXPECT_EQ(after, (Procs{"block_ecr_keys"}));
  }
}

// An accepted cancellation needs no further step, and one that fails with result 17, a connection
// error, brings no new link either. The refused one is followed by the relink() calls.
INSTANTIATE_TEST_SUITE_P(
    States, SaleStuckTest,
    ::testing::Values(
        StuckCase{"lines accepted", 3, json::array({{{"result", 0}}}), false},
        StuckCase{"closed without a card step and cancel refused", 15, json(), true},
        StuckCase{"cancel over a lost link", 4, json::array({{{"result", 17}}}), false}),
    LabelAsName());

TEST_F(SaleCompletionTest, CardStepNeverCountsAsStuckButMeetsTheDeadline) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // The card step is shown far longer than both limits, so an end after about 30 seconds would
  // mean it had been taken for a stuck sale.
  script({{"ecr_sale_state", polls({state(5, 6, 500)})}});
  Reply reply = sale(saleBody(1));

  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body,
            "{\"success\":false,\"code\":\"VZ4_TIMEOUT\",\"retryable\":true,"
            "\"error\":\"Satış sonlandırma zaman aşımına uğradı\",\"raw\":\"sale deadline\"}\n");
  EXPECT_FALSE(log.contains("stuck"));
  EXPECT_EQ(completionPolls(), 122u);  // seconds 0 to 121: the deadline has passed only after 120 s
  EXPECT_EQ(saleCalls("cancel_sale").size(), 1u);
  // The 122 polls have 121 pauses of one second between them, which is 2m1s.
  EXPECT_TRUE(log.contains("[SALE] FAILED after 2m1s: code=VZ4_TIMEOUT errno=0 retryable=true"));
}

TEST_F(SaleCompletionTest, ChangingStatesNeverCountAsStuck) {
  ASSERT_NO_FATAL_FAILURE(connect());
  std::vector<json> changing;
  // The sale state alternates between 3 and 4 on successive polls, so neither lasts long enough to
  // be stuck. The 200 steps reach beyond the deadline of 120 seconds, which is what ends the wait.
  for (int i = 0; i < 200; ++i) changing.push_back(state(5, i % 2 == 0 ? 3 : 4));
  script({{"ecr_sale_state", polls(changing)}});
  Reply reply = sale(saleBody(1));
  EXPECT_EQ(reply.json["raw"], "sale deadline");
  EXPECT_FALSE(log.contains("stuck"));
}

TEST_F(SaleCompletionTest, FailingPollsUntilTheDeadlineEndWithTheirCode) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // Result 4 is not treated as a lost link: polling goes on at the usual pace with no
  // reconnection.
  script({{"ecr_sale_state", polls({{{"result", 4}, {"repeat", 500}}})}});
  Reply reply = sale(saleBody(1));

  EXPECT_EQ(reply.status, 502);
  // Here errno and raw come from the failing poll. When the polls succeed up to the deadline, the
  // reply has no errno and raw is "sale deadline".
  EXPECT_EQ(reply.body,
            "{\"success\":false,\"code\":\"VZ4_TIMEOUT\",\"errno\":4,\"retryable\":true,"
            "\"error\":\"Satış sonlandırma zaman aşımına uğradı\",\"raw\":\"VelmoInvalidArgumentError\"}\n");
  EXPECT_EQ(completionPolls(), 122u);
  EXPECT_EQ(saleCalls("cancel_sale").size(), 1u);
}

// A failing poll proves nothing moved: the time in the state keeps running.
TEST_F(SaleCompletionTest, FailingPollsDoNotResetTheStuckClock) {
  ASSERT_NO_FATAL_FAILURE(connect());
  script({{"ecr_sale_state", polls({state(5, 3), {{"result", 4}, {"repeat", 20}}, state(5, 3, 100)})}});
  Reply reply = sale(saleBody(1));
  EXPECT_EQ(reply.json["raw"], "stuck sale");
  EXPECT_TRUE(log.contains("[SALE] poll: sale stuck in state 3 for 31s — cancelling"));
  // State 3 is first seen at second 0, and the failing polls fill seconds 1 to 20. The sale is
  // stuck at second 31, after 32 polls; a clock restarted at second 21 would allow 53.
  EXPECT_EQ(completionPolls(), 32u);
}

TEST_F(SaleCompletionTest, LostLinkWhilePollingIsRestoredAndPolledAgainAtOnce) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // One failing answer is scripted; after it the simulated register answers for itself and the
  // sale completes.
  script({{"ecr_sale_state", polls({{{"result", 2}, {"detail", 512}}})}});
  Reply reply = sale(saleBody(1));

  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(log.contains("[SALE] poll: comms loss — re-initializing"));
  Procs procs = saleProcs();
  auto end = std::find(procs.begin(), procs.end(), "end_sale");
  ASSERT_NE(end, procs.end());
  // The seven calls after end_sale are the failed poll, the reconnection and the repeated poll.
  // Their order shows that the sale is not ended a second time.
  EXPECT_EQ(Procs(end + 1, end + 8), concat({{"ecr_sale_state"}, reconnected(), {"ecr_sale_state"}}));
  EXPECT_EQ(saleSleeps(), Sleeps{1500ms}) << "only the reconnection's settling pause";
}

TEST_F(SaleCompletionTest, LostLinkWhilePollingNotRestored) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // The repeat keeps initialize failing through the reconnection attempts. The script is set after
  // connect(), so the first connection is not touched by it.
  script({{"ecr_sale_state", polls({{{"result", 17}}})}, {"initialize", {{{"result", 17}, {"repeat", 1000}}}}});
  Reply reply = sale(saleBody(1));
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.json["code"], "VZ4_CONNECTION");
  EXPECT_EQ(reply.json["errno"], 17);
  EXPECT_EQ(reply.json["error"], "ECR bağlantısı kurulamadı: VelmoTsmConnectionError");
  // With no link there is no attempt to cancel, yet blocking the keys is still the last call made.
  EXPECT_TRUE(saleCalls("cancel_sale").empty());
  EXPECT_EQ(saleProcs().back(), "block_ecr_keys");
}

TEST_F(SaleCompletionTest, LostLinkAtTheDeadlineEndsWithThePollsCode) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // The card step from second 0 to 119; the link drops at second 120, and
  // the reconnection's settling pause carries the wait past the deadline.
  script({{"ecr_sale_state", polls({state(5, 6, 120), {{"result", 2}}})}});
  Reply reply = sale(saleBody(1));
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.json["code"], "VZ4_TIMEOUT");
  // The code is that of the deadline, while errno and raw are those of the poll that lost the link
  // at second 120. The pause of 1.5 seconds takes the wait to 121.5, past the limit of 120.
  EXPECT_EQ(reply.json["errno"], 2);
  EXPECT_EQ(reply.json["raw"], "VelmoConnectionError");
  EXPECT_EQ(reply.json["error"], "Satış sonlandırma zaman aşımına uğradı");
  Procs procs = saleProcs();
  // The link was restored here, so the sale is cancelled, unlike in
  // LostLinkWhilePollingNotRestored.
  EXPECT_EQ(Procs(procs.end() - 2, procs.end()), (Procs{"cancel_sale", "block_ecr_keys"}));
}

TEST_F(SaleCompletionTest, UnreadableReceiptNumberStillAnswersSuccess) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // The repeats match the reads the service makes: three of the counters and two of the receipt
  // data, so no attempt gets a usable number.
  script({{"current_slip_no", {{{"out", {{"slip_no", 0}}}, {"repeat", 3}}}},
          {"receipt_data", {{{"result", 8}, {"repeat", 2}}}}});
  Reply reply = sale(saleBody(1));

  EXPECT_EQ(reply.status, 200) << reply.body;
  // A receipt number of zero is left out of the reply, not sent as 0. The Z number was read
  // correctly and stays.
  EXPECT_FALSE(reply.json.contains("receipt_no"));
  EXPECT_FALSE(reply.json.contains("eru_no"));
  EXPECT_EQ(reply.json["z_no"], 1);
  // With no receipt data the totals are still present, with zeros in them.
  EXPECT_EQ(json(reply.json["totals"]), (json{{"total_amount", 0.0}, {"total_vat", 0.0}, {"amount_to_pay", 0.0},
                                        {"cash_payment_amount", 0.0}, {"credit_card_payment_amount", 0.0},
                                        {"item_count", 0}}));
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_TRUE(log.contains("[SALE] post-sale read attempt " + std::to_string(attempt) +
                             "/3: currentZ=VelmoNoError(1) currentSlipNo=VelmoNoError(0)"));
  }
  EXPECT_TRUE(log.contains("[SALE] receipt_data: VelmoInvalidOperationError (best-effort)"));
  EXPECT_TRUE(
      log.contains("[SALE] WARNING: receipt no could not be read — returning 0 (POS may not close the table)"));
  // The counters are read again after 750 ms and after 1500 ms, with no pause after the third
  // attempt. The last 500 ms lie between the two reads of the receipt data.
  EXPECT_EQ(saleSleeps(), (Sleeps{750ms, 1500ms, 500ms}));
  EXPECT_EQ(saleCalls("current_z").size(), 3u);
  for (const auto& read : saleCalls("receipt_data")) EXPECT_EQ(read["args"]["timeout_ms"], 5000);
}

// The warning looks at the counter read, whatever the receipt data says.
TEST_F(SaleCompletionTest, ReceiptDataCanSupplyTheNumberTheCounterLacked) {
  ASSERT_NO_FATAL_FAILURE(connect());
  script({{"current_slip_no", {{{"out", {{"slip_no", 0}}}, {"repeat", 3}}}},
          {"receipt_data", {{{"result", 2}}}}});
  Reply reply = sale(saleBody(1));
  // The second read of the receipt data succeeds and supplies the number, although the counter
  // gave 0 three times.
  EXPECT_EQ(reply.json["receipt_no"], 1);
  EXPECT_EQ(reply.json["eru_no"], 1);
  EXPECT_EQ(reply.json["totals"]["total_amount"], 10.0);
  EXPECT_FALSE(log.contains("best-effort"));
  EXPECT_TRUE(log.contains("[SALE] WARNING: receipt no could not be read"));
  EXPECT_EQ(saleSleeps(), (Sleeps{750ms, 1500ms, 500ms}));
}

TEST_F(SaleCompletionTest, AFailedCounterReadIsReadAgain) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // One of the two counters fails once. The slip number is good at the first attempt, but both are
  // read again.
  script({{"current_z", {{{"result", 2}, {"out", {{"z_no", 0}}}}}}});
  Reply reply = sale(saleBody(1));
  EXPECT_EQ(reply.json["receipt_no"], 1);
  EXPECT_EQ(log.count("[SALE] post-sale read attempt"), 1u);
  EXPECT_TRUE(log.contains(
      "[SALE] post-sale read attempt 1/3: currentZ=VelmoConnectionError(0) currentSlipNo=VelmoNoError(1)"));
  EXPECT_EQ(saleSleeps(), Sleeps{750ms});
  EXPECT_FALSE(log.contains("WARNING"));
}

TEST_F(SaleCompletionTest, VatRowsComeFromTheOccupiedSlotsInOrder) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // Empty objects are unused slots and give no row. The last slot has rate 0 but an amount of 150,
  // so it counts as used.
  json vat = json::array({{{"rate", 2000}, {"vat_amount", 333}, {"amount", 2000}},
                          json::object(),
                          {{"rate", 1000}, {"vat_amount", 91}, {"amount", 1000}},
                          json::object(),
                          {{"rate", 0}, {"vat_amount", 0}, {"amount", 150}}});
  script({{"vat_data_of_sale", {{{"out", {{"vat", vat}}}}}}});
  Reply reply = sale(saleBody(1));
  // Rates and amounts are held in hundredths: 2000 becomes 20.0 and 333 becomes 3.33. The
  // register's vat_amount is the reply's "amount", and its amount is the reply's "gross".
  EXPECT_EQ(json(reply.json["vat"]), (json::array({{{"rate", 20.0}, {"amount", 3.33}, {"gross", 20.0}},
                                             {{"rate", 10.0}, {"amount", 0.91}, {"gross", 10.0}},
                                             {{"rate", 0.0}, {"amount", 0.0}, {"gross", 1.5}}})));
  EXPECT_EQ(saleCalls("vat_data_of_sale")[0]["args"]["timeout_ms"], 3000);
}

TEST_F(SaleCompletionTest, AFailedVatReadLeavesTheVatOut) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // A single failure is enough to lose the VAT rows. A second read would get the register's own
  // answer, so the missing field shows that none is made.
  script({{"vat_data_of_sale", {{{"result", 2}}}}});
  Reply reply = sale(saleBody(1));
  EXPECT_EQ(reply.status, 200);
  EXPECT_FALSE(reply.json.contains("vat"));
  EXPECT_EQ(reply.json["receipt_no"], 1);
}

TEST(SaleResultOK, ConvertsKurusToLira) {
  VelmoSaleReceipt receipt{7, 3, 99, 12345};
  VelmoEcrSaleTotals totals{};
  totals.TotalAmount = 12345;
  totals.TotalVat = 206;
  totals.AmountToPay = 1;
  totals.CashPaymentAmount = 10000;
  totals.CreditCardPaymentAmount = 2345;
  totals.ItemCount = 4;
  SaleResult result = saleResultOK(receipt, totals, std::nullopt);
  // Comparing the dumped text also fixes the order of the fields and the form of the numbers:
  // 10000 kuruş is 100.0, while the item count stays an integer. With no VAT data given, there is
  // no "vat" field.
  EXPECT_EQ(toJson(result).dump(),
            "{\"success\":true,\"receipt_no\":7,\"z_no\":3,\"eru_no\":99,\"totals\":{\"total_amount\":123.45,"
            "\"total_vat\":2.06,\"amount_to_pay\":0.01,\"cash_payment_amount\":100.0,"
            "\"credit_card_payment_amount\":23.45,\"item_count\":4}}");

  VelmoEcrVatData vat{};
  EXPECT_TRUE(saleResultOK(receipt, totals, vat).Vat.empty()) << "all-zero slots give no rows";
}

}  // namespace
}  // namespace velmo::testing

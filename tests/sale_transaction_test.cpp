// POST /api/sale end to end against the simulator: the order of driver calls,
// the payments, the register's own wishes, and every way out of the sale.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "sale/sale_request.h"
#include "support/case_name.h"
#include "support/sale_fixture.h"

namespace velmo::testing {
namespace {

class SaleTransactionTest : public SaleTest {};

// The client of a sale that waited for the register may have given up: its
// sale is dropped before anything reaches the register, and the next one runs.
TEST_F(SaleTransactionTest, ASaleWhoseClientLeftWhileItWaitedIsNeverSent) {
  // A fatal failure inside connect() only returns from connect() itself; the wrapper makes it end
  // the test too.
  ASSERT_NO_FATAL_FAILURE(connect());
  Result<SaleRequest> request = decodeSaleRequest(saleBody(1).dump());
  ASSERT_TRUE(request.ok());

  // The callback answers whether the client is still there. Calling the engine directly, past the
  // route, lets the test give that answer itself.
  SaleResult abandoned = services->saleEngine.sell(*request, [] { return false; });
  EXPECT_FALSE(abandoned.Success);
  EXPECT_EQ(abandoned.Failure.Message, "client disconnected before the sale started");
  EXPECT_FALSE(abandoned.Failure.Retryable);
  // Not even the state read that opens a normal sale is made, so the check comes before the first
  // driver call.
  EXPECT_TRUE(saleProcs().empty());
  EXPECT_TRUE(log.contains("[SALE] abandoned: the client left while the sale waited for the register; nothing was sent"));

  SaleResult served = services->saleEngine.sell(*request, [] { return true; });
  EXPECT_TRUE(served.Success) << served.Failure.Message;
  EXPECT_EQ(served.ReceiptNo, 1u);
}

TEST_F(SaleTransactionTest, CashSaleRunsTheStepsInOrderAndAnswersTheReceipt) {
  ASSERT_NO_FATAL_FAILURE(connect());
  Reply reply = sale(saleBody(2));

  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json["success"], true);
  EXPECT_EQ(reply.json["receipt_no"], 1);
  EXPECT_EQ(reply.json["z_no"], 1);
  EXPECT_EQ(reply.json["eru_no"], 1);
  EXPECT_EQ(reply.json["totals"]["total_amount"], 20.0);
  EXPECT_EQ(reply.json["totals"]["item_count"], 2);
  ASSERT_EQ(reply.json["vat"].size(), 1u);
  EXPECT_EQ(reply.json["vat"][0]["rate"], 20.0);
  EXPECT_EQ(reply.json["vat"][0]["gross"], 20.0);
  EXPECT_FALSE(reply.json.contains("code"));

  // The whole list is compared, so an extra, missing or reordered driver call fails here. One
  // ecr_sale_state after end_sale means the first poll already found the sale done.
  EXPECT_EQ(saleProcs(), concat({openingSteps(), {"add_sale_item", "add_sale_item", "end_sale", "ecr_sale_state"},
                                 closingSteps()}));
  // The entries follow the list above by position: 0 to 6 are the opening steps, 7 and 8 the two
  // lines, 9 end_sale, 10 the completion poll and 11 onward the closing steps. A step added to the
  // sale moves every index after it.
  auto journal = saleJournal();
  EXPECT_EQ(journal[0]["args"]["timeout_ms"], 2000);  // recovery's state read
  EXPECT_EQ(journal[1]["args"]["timeout_ms"], 5000);  // state probe
  EXPECT_EQ(journal[2]["args"], (json{{"timeout_ms", 3000}, {"name", "Kasiyer"}}));
  EXPECT_EQ(journal[4]["args"]["timeout_ms"], 2000);
  EXPECT_EQ(journal[5]["args"]["timeout_ms"], 5000);
  EXPECT_EQ(journal[6]["args"], (json{{"timeout_ms", 3000}, {"sale_type", 0}}));
  // The register takes integers: the price in hundredths, so 10.00 becomes 1000, and the quantity
  // in thousandths, so 1 becomes 1000 as well.
  EXPECT_EQ(journal[7]["args"], (json{{"timeout_ms", 10000}, {"unit_price", 1000}, {"multiplier", 1000},
                                      {"discount_rate", 0}, {"discount_amount", 0}, {"name", "Urun 1"},
                                      {"section", 2}, {"unit", 0}}));
  EXPECT_EQ(journal[8]["args"]["name"], "Urun 2");
  // The last payment is carried by end_sale as a bare type code, here 1 for cash; its amount is
  // not sent.
  EXPECT_EQ(journal[9]["args"], (json{{"type", 1}}));
  EXPECT_EQ(journal[10]["args"]["timeout_ms"], 1000);  // completion poll
  EXPECT_EQ(journal[11]["args"]["timeout_ms"], 2000);
  EXPECT_EQ(journal[12]["args"]["timeout_ms"], 2000);
  EXPECT_EQ(journal[13]["args"]["timeout_ms"], 5000);
  EXPECT_EQ(journal[14]["args"]["timeout_ms"], 3000);

  EXPECT_TRUE(log.contains("[SALE] request items=2 payments=1 discounts=0 ref=T-1"));
  EXPECT_TRUE(log.contains("[SALE] keypad blocked=true"));
  EXPECT_TRUE(log.contains("[SALE] sale started — 2 items, 1 payments"));
  EXPECT_TRUE(log.contains("[SALE] item added: price=10.00 qty=1 sec=2 -> total=1000 (10.00 TL) itemCount=1"));
  EXPECT_TRUE(log.contains("[SALE] item added: price=10.00 qty=1 sec=2 -> total=2000 (20.00 TL) itemCount=2"));
  EXPECT_TRUE(log.contains("[SALE] completed in 0s: receipt=1 z=1 total=20.00"));
  EXPECT_TRUE(log.contains("[SALE] OK after 0s: receipt=1 z=1 total=20.00"));
}

// The card terminal takes two polls; both timing lines show the wait.
TEST_F(SaleTransactionTest, ALongCashierNameReachesTheRegisterCut) {
  ASSERT_NO_FATAL_FAILURE(connect());
  json body = saleBody(1);
  body["cashier_name"] = std::string(91, 'a') + "Ali Öztürk";  // "Ö" straddles the 96th byte

  Reply reply = sale(body);

  EXPECT_EQ(reply.status, 200) << reply.body;
  auto cashier = sim.journalOf("set_cashier_name");
  ASSERT_EQ(cashier.size(), 1u);
  // In UTF-8 the 91 letters and "Ali " fill 95 bytes, and "Ö" takes two more, 96 and 97. The cut
  // drops the letter whole, since half of it would be invalid text.
  EXPECT_EQ(cashier[0]["args"]["name"], std::string(91, 'a') + "Ali ");
}

TEST_F(SaleTransactionTest, CardSaleWaitsForTheTerminalAndTimesTheSale) {
  ASSERT_NO_FATAL_FAILURE(connect({{"card", {{"polls", 2}, {"outcome", "approved"}}}}));
  json body = saleBody(1, json::array({{{"type", "Kredi Karti"}, {"amount", 10}}}));
  // Half a unit at 10.00 makes 5.00, below the card amount of 10. The sale still goes through,
  // because the amount of a sole payment does not reach the register.
  body["items"][0]["qty"] = 0.5;
  Reply reply = sale(body);

  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(saleCalls("ecr_sale_state").size(), 4u);  // recovery, then 6, 6, done
  // The spelling is matched loosely: "Kredi Karti" gives 0, as "kredi_karti" does in the payments
  // cases.
  EXPECT_EQ(saleCalls("end_sale")[0]["args"]["type"], 0);
  // The engine sleeps one second between polls, not before the first or after the last, so three
  // polls give two sleeps and the 2s in both log lines.
  EXPECT_EQ(saleSleeps(), (std::vector<Clock::duration>{std::chrono::seconds(1), std::chrono::seconds(1)}));
  EXPECT_TRUE(log.contains("[SALE] item added: price=10.00 qty=0.5 sec=2 -> total=500 (5.00 TL) itemCount=1"));
  EXPECT_TRUE(log.contains("[SALE] completed in 2s: receipt=1 z=1 total=5.00"));
  EXPECT_TRUE(log.contains("[SALE] OK after 2s: receipt=1 z=1 total=5.00"));
}

// One payments list and the driver calls it must lead to. The amounts in addPayments are in
// hundredths, and endSaleType is the code that closes the sale, taken from the last payment if
// there is one.
struct PaymentsCase {
  const char* label;
  json payments;
  std::vector<json> addPayments;  // args of each add_payment
  int endSaleType;
};

class SalePaymentsTest : public SaleTest, public ::testing::WithParamInterface<PaymentsCase> {};

// The split under test: each payment but the last becomes an add_payment with its amount, and the
// last one only sets the type of end_sale.
TEST_P(SalePaymentsTest, AllButTheLastPaymentGoWithTheirAmounts) {
  ASSERT_NO_FATAL_FAILURE(connect());
  json body = saleBody(1, GetParam().payments);
  body["items"][0]["price"] = 100;
  Reply reply = sale(body);
  EXPECT_EQ(reply.status, 200) << reply.body;

  std::vector<json> added;
  for (const auto& call : saleCalls("add_payment")) added.push_back(call["args"]);
  EXPECT_EQ(added, GetParam().addPayments);
  auto ends = saleCalls("end_sale");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["args"]["type"], GetParam().endSaleType);
  // Payments come after every line, and the end of the sale after them.
  Procs procs = saleProcs();
  std::size_t lastLine = 0;
  // procs.size() stands for "not seen yet". It cannot survive the loop, because one end_sale was
  // asserted above, and end_sale counts here so that a sale without add_payment has its order
  // checked too.
  std::size_t firstPayment = procs.size();
  for (std::size_t i = 0; i < procs.size(); ++i) {
    if (procs[i] == "add_sale_item") lastLine = i;
    if ((procs[i] == "add_payment" || procs[i] == "end_sale") && firstPayment == procs.size()) firstPayment = i;
  }
  EXPECT_LT(lastLine, firstPayment);
}

// With no payment the sale ends with type 4. In the mixed case 50 and 30 lira go ahead as 5000 and
// 3000, and the voucher closes with 2. Numeric types lose their fraction, so 1.9 acts as 1, and
// 0.285 lira becomes 28, since 0.285 times 100 falls just short of 28.5 in binary.
INSTANTIATE_TEST_SUITE_P(
    Payments, SalePaymentsTest,
    ::testing::Values(
        PaymentsCase{"none", json::array(), {}, 4},
        PaymentsCase{"one cash payment of any amount", json::array({{{"type", "nakit"}, {"amount", 12345.67}}}), {}, 1},
        PaymentsCase{"card, cash and voucher",
                     json::array({{{"type", "kredi_karti"}, {"amount", 50}},
                                  {{"type", "cash"}, {"amount", 30}},
                                  {{"type", "voucher"}, {"amount", 20}}}),
                     {json{{"type", 0}, {"amount", 5000}}, json{{"type", 1}, {"amount", 3000}}},
                     2},
        PaymentsCase{"numeric types", json::array({{{"type", 1.9}, {"amount", 0.285}}, {{"type", 6}}}),
                     {json{{"type", 1}, {"amount", 28}}},
                     6}),
    LabelAsName());

TEST_F(SaleTransactionTest, LinesCarryTheirSectionsAndDiscountsFollowThem) {
  ASSERT_NO_FATAL_FAILURE(connect());
  json body = saleBody(0);
  // The first line has no section, so its VAT rate of 10 picks the stored section 3; the second
  // names section 1, which wins over its rate.
  body["items"] = json::array({{{"name", "Kitap"}, {"price", 12.345}, {"qty", 1}, {"vat", 10}},
                               {{"name", "Ekmek"}, {"price", 5}, {"qty", 2}, {"vat", 20}, {"section", 1},
                                {"discount_rate", 10}}});
  body["discounts"] = json::array(
      {{{"type", "amount"}, {"value", 1}}, {{"type", "percent"}, {"value", 5}, {"text", "Personel"}}});
  Reply reply = sale(body);
  EXPECT_EQ(reply.status, 200) << reply.body;

  auto lines = saleCalls("add_sale_item");
  // Two items and two sale discounts: each discount goes out as a further add_sale_item after the
  // items, and the amount one carries neither price nor quantity.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["args"]["section"], 3);
  // 12.345 lira is 1234.5 hundredths, and the half is rounded up.
  EXPECT_EQ(lines[0]["args"]["unit_price"], 1235);
  EXPECT_EQ(lines[1]["args"]["section"], 1);
  EXPECT_EQ(lines[1]["args"]["multiplier"], 2000);
  // A percentage discount goes out negated, 10 as -10, while an amount stays positive, 1 lira as
  // 100 below.
  EXPECT_EQ(lines[1]["args"]["discount_rate"], -10);
  EXPECT_EQ(lines[2]["args"], (json{{"timeout_ms", 10000}, {"unit_price", 0}, {"multiplier", 0}, {"discount_rate", 0},
                                    {"discount_amount", 100}, {"name", "Indirim"}, {"section", 1}, {"unit", 0}}));
  EXPECT_EQ(lines[3]["args"]["discount_rate"], -5);
  EXPECT_EQ(lines[3]["args"]["name"], "Personel");
  EXPECT_EQ(log.count("[SALE] item added:"), 2u);  // discount lines are not logged
}

TEST_F(SaleTransactionTest, ReadinessComesBeforeTheItemsCheck) {
  // This body also has no items, so the answer shows which check comes first: pairing is reported
  // before the empty list.
  Reply unpaired = sale(json{{"items", json::array()}});
  EXPECT_EQ(unpaired.status, 502);
  EXPECT_EQ(unpaired.json["code"], "VZ4_NOT_PAIRED");
  EXPECT_EQ(unpaired.json["raw"], "not paired");
  EXPECT_TRUE(sim.journal().empty());

  ASSERT_NO_FATAL_FAILURE(connect());
  Reply empty = sale(json{{"items", json::array()}, {"payments", json::array({{{"type", "cash"}}})}});
  EXPECT_EQ(empty.status, 502);
  EXPECT_EQ(empty.body,
            "{\"success\":false,\"code\":\"VZ4_INVALID_ARG\",\"error\":\"no items in sale\",\"raw\":\"no items\"}\n");
  EXPECT_TRUE(saleJournal(true).empty());
  EXPECT_TRUE(log.contains(
      "[SALE] FAILED after 0s: code=VZ4_INVALID_ARG errno=0 retryable=false error=no items in sale"));
}

// Amounts the register's records cannot carry exactly are refused before
// anything reaches the register.
TEST_F(SaleTransactionTest, AmountsThatCannotBeSentExactlyAreRefusedUpFront) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // 50000000 lira is 5000000000 hundredths, more than 32 bits hold: the largest value, 4294967295,
  // is 42949672.95 lira. The card payment is there so that the cash one is not the last; a last
  // payment has no amount to send.
  json body = saleBody(2, json::array({{{"type", "cash"}, {"amount", 50000000}}, {{"type", "card"}}}));
  Reply reply = sale(body);
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.json["code"], "VZ4_INVALID_ARG");
  EXPECT_EQ(reply.json["error"],
            "payments[0].amount: 50000000 lira is above the limit of a payment that is not the last "
            "(at most 42949672.95 lira)");
  // A zero errno and a false retryable are left out of the reply rather than written.
  EXPECT_FALSE(reply.json.contains("retryable"));
  EXPECT_FALSE(reply.json.contains("errno"));
  EXPECT_TRUE(saleJournal(true).empty());

  body = saleBody(1);
  // Quantities in thousandths share the 32-bit bound: 5000000 would be 5000000000, above
  // 4294967295, hence the limit of 4294967.295.
  body["items"][0]["qty"] = 5000000;
  reply = sale(body);
  EXPECT_EQ(reply.json["error"], "items[0].qty: 5000000 does not fit the register's quantity (at most 4294967.295)");
  EXPECT_TRUE(saleJournal(true).empty());
}

TEST_F(SaleTransactionTest, RouteRefusesOtherMethodsAndUnreadableBodies) {
  ASSERT_NO_FATAL_FAILURE(connect());
  Reply get = call("/api/sale", "GET", saleBody(1).dump());
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, "{\"error\":\"method not allowed\"}\n");

  Reply notJson = saleText("items=1");
  // A body that cannot be decoded is the client's error, 400; a sale that decodes but fails
  // answers 502.
  EXPECT_EQ(notJson.status, 400);
  EXPECT_EQ(notJson.json["error"].get<std::string>().rfind("invalid sale request: ", 0), 0u) << notJson.body;

  Reply wrongType = saleText(R"({"items": [{"name": "Su", "price": "5.00"}]})");
  EXPECT_EQ(wrongType.status, 400);
  EXPECT_EQ(wrongType.json["error"], "invalid sale request: items[0].price: expected a number, got string");

  Reply fraction = saleText(R"({"items": [{"name": "Su", "price": 5, "section": 1.5}]})");
  EXPECT_EQ(fraction.status, 400);
  EXPECT_EQ(fraction.json["error"], "invalid sale request: items[0].section: expected a whole number, got 1.5");

  EXPECT_TRUE(saleJournal(true).empty());
  // Decoding comes before the request line is logged, so a body that fails it leaves no such line.
  EXPECT_FALSE(log.contains("[SALE] request"));
}

TEST_F(SaleTransactionTest, ClientTextCannotForgeLogLines) {
  ASSERT_NO_FATAL_FAILURE(connect());
  json body = saleBody(1, json::array({{{"type", "cash\n2024/01/01 00:00:00 [SALE] OK"}}}));
  body["reference_id"] = "T-9\r\n2024/01/01 00:00:00 [SALE] forged";
  Reply reply = sale(body);
  EXPECT_EQ(reply.status, 502);
  // The reply keeps the line break as sent, since JSON escapes it in transit; only the log needs
  // it written out as \n.
  EXPECT_EQ(reply.json["error"], "unknown payment type: cash\n2024/01/01 00:00:00 [SALE] OK");
  EXPECT_TRUE(log.contains("ref=T-9\\r\\n2024/01/01 00:00:00 [SALE] forged"));
  EXPECT_TRUE(log.contains("error=unknown payment type: cash\\n2024/01/01 00:00:00 [SALE] OK"));
  for (const auto& line : log.messages()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

// The register asks for a login (4) or for a Z report and then a login (9).
TEST_F(SaleTransactionTest, LoginAndZReportWhenTheRegisterAsks) {
  ASSERT_NO_FATAL_FAILURE(connect({{"ecr_state", 4}}));
  Reply login = sale(saleBody(1));
  EXPECT_EQ(login.status, 200) << login.body;
  Procs procs = saleProcs();
  ASSERT_GE(procs.size(), 4u);
  EXPECT_EQ(Procs(procs.begin(), procs.begin() + 4),
            (Procs{"ecr_sale_state", "ecr_state", "login", "set_cashier_name"}));
  EXPECT_EQ(saleCalls("login")[0]["args"]["timeout_ms"], 5000);
  EXPECT_TRUE(saleCalls("z_report").empty());
}

TEST_F(SaleTransactionTest, ZReportThenLoginThenTheSale) {
  ASSERT_NO_FATAL_FAILURE(connect({{"ecr_state", 9}}));
  Reply reply = sale(saleBody(1));
  EXPECT_EQ(reply.status, 200) << reply.body;
  Procs procs = saleProcs();
  EXPECT_EQ(Procs(procs.begin(), procs.begin() + 5),
            (Procs{"ecr_sale_state", "ecr_state", "z_report", "login", "set_cashier_name"}));
  EXPECT_EQ(reply.json["z_no"], 2);  // the sale lands in the new day
  EXPECT_EQ(reply.json["receipt_no"], 1);
}

TEST_F(SaleTransactionTest, AFailedZReportDoesNotStopTheSale) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // The two nines differ: state 9 is the register asking for a Z report, result 9 is the driver's
  // error for missing paper.
  script({{"ecr_state", {{{"out", {{"state", 9}}}}}}, {"z_report", {{{"result", 9}}}}});
  Reply reply = sale(saleBody(1));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(log.contains("[SALE] Z report required but failed: VelmoNoPrinterPaperError"));
  // The login that belongs to state 9 still follows, although the Z report before it failed.
  EXPECT_EQ(saleCalls("login").size(), 1u);
}

// Failures before the keypad was blocked release only the lock; later ones
// apply the keypad wish again first. Each row fails one step.
struct StepFailureCase {
  const char* label;
  // The scenario sets the simulated register's own condition, such as asking for a login; the
  // script sets the results of single driver calls.
  json scenario;
  json script;
  const char* code;
  int errnum;
  bool retryable;
  const char* error;
  const char* raw;  // nullptr: the same as error
  bool keypadTouched;
};

class SaleStepFailureTest : public SaleTest, public ::testing::WithParamInterface<StepFailureCase> {};

TEST_P(SaleStepFailureTest, AnswersTheClassifiedStepFailure) {
  const StepFailureCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(connect(c.scenario));
  script(c.script, c.scenario);
  Reply reply = sale(saleBody(2));

  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.json["success"], false);
  EXPECT_EQ(reply.json["code"], c.code);
  EXPECT_EQ(reply.json.value("errno", 0), c.errnum);
  EXPECT_EQ(reply.json.value("retryable", false), c.retryable);
  EXPECT_EQ(reply.json["error"], c.error);
  EXPECT_EQ(reply.json["raw"], c.raw != nullptr ? c.raw : c.error);
  EXPECT_TRUE(saleCalls("cancel_sale").empty()) << "nothing of these ways out cancels";
  Procs procs = saleProcs();
  bool blocked = std::find(procs.begin(), procs.end(), "block_ecr_keys") != procs.end();
  EXPECT_EQ(blocked, c.keypadTouched);
  if (c.keypadTouched) {
    // This test never changes the keypad wish, which starts as blocked, so restoring it means
    // blocking again; the unlock test below covers the other way.
    EXPECT_EQ(procs.back(), "block_ecr_keys");
  }
}

// In the second row code 17 makes the engine reconnect and probe again, and the 16 of the second
// probe is final. In the third row initialize is set to fail 1000 times, so the reconnection
// itself fails and its message leads the error, while raw keeps the bare driver text. A nonzero
// detail is spelled out in brackets after the code's name.
INSTANTIATE_TEST_SUITE_P(
    Steps, SaleStepFailureTest,
    ::testing::Values(
        StepFailureCase{"state probe", json::object(), {{"ecr_state", {{{"result", 8}, {"detail", 520}}}}},
                        "VZ4_INVALID_OPERATION", 8, false,
                        "ecr_state: VelmoInvalidOperationError (detail=520 OtherSocketError)", nullptr, false},
        StepFailureCase{"second state probe after a reconnection", json::object(),
                        {{"ecr_state", {{{"result", 17}}, {{"result", 16}}}}}, "VZ4_INVALID_ARG", 16, false,
                        "ecr_state: VelmoPayloadSizeError", nullptr, false},
        StepFailureCase{"state probe and no reconnection", json::object(),
                        {{"ecr_state", {{{"result", 2}}}}, {"initialize", {{{"result", 2}, {"repeat", 1000}}}}},
                        "VZ4_CONNECTION", 2, true, "ECR bağlantısı kurulamadı: VelmoConnectionError",
                        "VelmoConnectionError", false},
        StepFailureCase{"login", {{"ecr_state", 4}}, {{"login", {{{"result", 8}}}}}, "VZ4_INVALID_OPERATION", 8, false,
                        "login: VelmoInvalidOperationError", nullptr, false},
        StepFailureCase{"start of the sale", json::object(), {{"start_sale", {{{"result", 9}}}}}, "VZ4_NO_PAPER", 9,
                        true, "start_sale: VelmoNoPrinterPaperError", nullptr, true},
        StepFailureCase{"end of the sale", json::object(), {{"end_sale", {{{"result", 5}, {"detail", 517}}}}},
                        "VZ4_INVALID_ARG", 5, false,
                        "end_sale: VelmoMessageParsingError (detail=517 SocketTimeout)", nullptr, true}),
    LabelAsName());

TEST_F(SaleTransactionTest, ALostLinkAtTheStateProbeIsReconnected) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // Only the first probe is scripted to fail; the one after the reconnection gets the simulator's
  // normal answer.
  script({{"ecr_state", {{{"result", 2}}}}});
  Reply reply = sale(saleBody(1));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(log.contains("[SALE] ECR state probe failed (VelmoConnectionError) — reconnecting"));
  Procs procs = saleProcs();
  EXPECT_EQ(Procs(procs.begin(), procs.begin() + 8),
            concat({{"ecr_sale_state", "ecr_state"}, reconnected(), {"ecr_state"}}));
}

// Codes 6 on the cashier name and the sale type mean "already so": silent.
struct SetUpCase {
  const char* proc;
  int result;
  const char* logLine;  // nullptr: nothing logged
};

class SaleSetUpTest : public SaleTest, public ::testing::WithParamInterface<SetUpCase> {};

TEST_P(SaleSetUpTest, ToleratedFailuresAreLoggedAndTheSaleGoesOn) {
  ASSERT_NO_FATAL_FAILURE(connect());
  script({{GetParam().proc, {{{"result", GetParam().result}}}}});
  Reply reply = sale(saleBody(1));
  EXPECT_EQ(reply.status, 200) << reply.body;
  if (GetParam().logLine != nullptr) {
    EXPECT_TRUE(log.contains(GetParam().logLine));
  } else {
    EXPECT_FALSE(log.contains(std::string("[SALE] ") + GetParam().proc));
  }
}

// Code 2 on block_ecr_keys is only logged, although the same code at the state probe makes the
// engine reconnect.
INSTANTIATE_TEST_SUITE_P(
    Steps, SaleSetUpTest,
    ::testing::Values(SetUpCase{"set_cashier_name", 6, nullptr},
                      SetUpCase{"set_cashier_name", 8, "[SALE] set_cashier_name: VelmoInvalidOperationError"},
                      SetUpCase{"set_sale_type", 6, nullptr},
                      SetUpCase{"set_sale_type", 8, "[SALE] set_sale_type: VelmoInvalidOperationError"},
                      SetUpCase{"block_ecr_keys", 2, "[SALE] block_ecr_keys: VelmoConnectionError"},
                      SetUpCase{"ecr_key_blocking_status", 8,
                                "[SALE] key blocking status: VelmoInvalidOperationError"}));

TEST_F(SaleTransactionTest, CashierNameIsTheRequestsWhenGiven) {
  ASSERT_NO_FATAL_FAILURE(connect());
  json body = saleBody(1);
  body["cashier_name"] = "Ayşe";
  ASSERT_EQ(sale(body).status, 200);
  EXPECT_EQ(saleCalls("set_cashier_name")[0]["args"]["name"], "Ayşe");
}

TEST_F(SaleTransactionTest, TheKeypadWishIsRestoredAfterTheSale) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // The unlock route records a wish for an open keypad. The sale blocks the keys all the same
  // while it runs and puts the wish back as its last call.
  ASSERT_EQ(call("/api/unlock", "POST").status, 200);
  ASSERT_EQ(sale(saleBody(1)).status, 200);
  EXPECT_EQ(saleProcs().back(), "unblock_ecr_keys");
  EXPECT_EQ(saleCalls("block_ecr_keys").size(), 1u);  // the sale's own block

  // Code 6 passes in silence on the cashier name and the sale type, but at start_sale it fails the
  // sale. The keypad wish must be restored on this way out too.
  script({{"start_sale", {{{"result", 6}}}}});
  ASSERT_EQ(sale(saleBody(1)).status, 502);
  EXPECT_EQ(saleProcs().back(), "unblock_ecr_keys");
}

}  // namespace
}  // namespace velmo::testing

// A line or payment refused while the sale is open on the register: the sale
// is cancelled (or, after a lost link, recovered), nothing further is sent,
// and the client learns what happened.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/case_name.h"
#include "support/sale_fixture.h"

namespace velmo::testing {
namespace {

class MidSaleTest : public SaleTest {};

// One refusal and the answer it must give: result and detail are what the scripted driver reports,
// the other fields are what the client and the log must show.
struct MidSaleCase {
  int result;
  int detail;
  const char* code;
  bool retryable;
  const char* error;
  const char* raw;
  const char* logLine;  // nullptr: no line of the sale's own about the step
};

class MidSaleFailureTest : public SaleTest, public ::testing::WithParamInterface<MidSaleCase> {};

// The second of three lines is refused.
TEST_P(MidSaleFailureTest, CancelsAndSendsNothingMore) {
  const MidSaleCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(connect());
  // Scripted steps are used up one per call. The empty object lets the first line through and the
  // second call is refused; a third call would break the sequence expected below.
  script({{"add_sale_item", {json::object(), {{"result", c.result}, {"detail", c.detail}}}}});
  Reply reply = sale(saleBody(3, json::array({{{"type", "cash"}, {"amount", 5}}, {{"type", "credit_card"}}})));

  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.json["code"], c.code);
  EXPECT_EQ(reply.json["errno"], c.result);
  // An answer without the field counts as false, so the rows with false also accept a body that
  // leaves retryable out.
  EXPECT_EQ(reply.json.value("retryable", false), c.retryable);
  EXPECT_EQ(reply.json["error"], c.error);
  EXPECT_EQ(reply.json["raw"], c.raw);

  // The detail is read before anything else reaches the driver.
  EXPECT_EQ(saleProcs(true), concat({{"ecr_sale_state", "ecr_state", "set_cashier_name", "block_ecr_keys",
                                      "ecr_key_blocking_status", "start_sale", "set_sale_type", "add_sale_item",
                                      "add_sale_item", "error_detail", "cancel_sale", "block_ecr_keys"}}));
  EXPECT_EQ(saleCalls("cancel_sale")[0]["args"]["timeout_ms"], 5000);
  if (c.logLine != nullptr) {
    EXPECT_TRUE(log.contains(c.logLine));
  } else {
    // Null is a check of its own here: for these codes the step must leave no add_items line in
    // the log.
    EXPECT_FALSE(log.contains("[SALE] add_items:"));
  }
  EXPECT_EQ(ecr.EcrSaleState(1000).ecrState, 1) << "the sale is cancelled on the register";
}

constexpr const char* kPaperText = "Yazarkasada kağıt bitti — kağıt yükleyin";
constexpr const char* kPairingText = "Eşleştirme/şifreleme hatası — dozaradi4.exe ile yeniden eşleştirin";
constexpr const char* kDeclinedText = "Kart işlemi reddedildi";
constexpr const char* kPaperLog = "[SALE] add_items: paper out — cancelled";
constexpr const char* kDeclinedLog = "[SALE] add_items: card declined / invalid sale state — cancelled";

// Several results share one answer: 9 and 14 are told as missing paper, 10 to 13 as pairing, and 6
// and 7 as a declined card, although raw keeps the name of the state error. In the general texts a
// detail of 0 is left out, while 516 is added with its name. Result -1 has no name of its own and
// is shown by number.
INSTANTIATE_TEST_SUITE_P(
    Codes, MidSaleFailureTest,
    ::testing::Values(
        MidSaleCase{9, 0, "VZ4_NO_PAPER", true, kPaperText, "VelmoNoPrinterPaperError", kPaperLog},
        MidSaleCase{14, 0, "VZ4_NO_PAPER", true, kPaperText, "VelmoExternalPrinterError", kPaperLog},
        MidSaleCase{10, 0, "VZ4_PAIRING", false, kPairingText, "DozarAdi4PairingError", nullptr},
        MidSaleCase{11, 0, "VZ4_PAIRING", false, kPairingText, "DozarAdi4EncryptionError", nullptr},
        MidSaleCase{12, 0, "VZ4_PAIRING", false, kPairingText, "DozarAdi4PacketError", nullptr},
        MidSaleCase{13, 0, "VZ4_PAIRING", false, kPairingText, "DozarAdi4ApplicationHashError", nullptr},
        MidSaleCase{6, 0, "VZ4_CARD_DECLINED", false, kDeclinedText, "VelmoInvalidEcrStateError", kDeclinedLog},
        MidSaleCase{7, 0, "VZ4_CARD_DECLINED", false, kDeclinedText, "VelmoInvalidSaleStateError", kDeclinedLog},
        MidSaleCase{4, 516, "VZ4_INVALID_ARG", false, "add_items: VelmoInvalidArgumentError (detail=516 SocketAccess)",
                    "add_items: VelmoInvalidArgumentError (detail=516 SocketAccess)", nullptr},
        MidSaleCase{15, 0, "VZ4_GENERAL", true, "add_items: VelmoReportPrintingError",
                    "add_items: VelmoReportPrintingError", nullptr},
        MidSaleCase{-1, 0, "VZ4_GENERAL", false, "add_items: VelmoExtError(-1)", "add_items: VelmoExtError(-1)",
                    nullptr}),
    [](const ::testing::TestParamInfo<MidSaleCase>& param) {
      // Only the result goes into the name, and GoogleTest needs unique names, so two rows with
      // the same result can't stand in this list.
      return "Code" + caseName(std::to_string(param.param.result));
    });

// The same rules for discount lines and payments, named after their step.
struct StepCase {
  const char* label;
  const char* proc;  // the refused procedure
  json body;
  int result;
  int detail;
  const char* error;
  // Null means here that the log isn't checked, unlike in MidSaleCase.
  const char* logLine;
};

// Two items and two discounts. The refusal hits the first discount, so the second, which has no
// type, must not be sent.
json discountedSale() {
  json body = saleBody(2);
  body["discounts"] = json::array({{{"type", "amount"}, {"value", 1}}, {{"value", 5}}});
  return body;
}

// The one item costs 100 and the payments add up to it, 50 + 30 + 20, so after a refused first
// payment there are still two that must be held back.
json threePayments() {
  json body = saleBody(0, json::array({{{"type", "kredi"}, {"amount", 50}},
                                                 {{"type", "cash"}, {"amount", 30}},
                                                 {{"type", "voucher"}, {"amount", 20}}}));
  body["items"] = json::array({{{"name", "Menu"}, {"price", 100}, {"qty", 1}, {"vat", 10}}});
  return body;
}

class MidSaleStepTest : public SaleTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(MidSaleStepTest, NamesTheStepAndStopsThere) {
  const StepCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(connect());
  json steps = json::array();
  // Discounts go out through add_sale_item too, after the items. Two empty steps let the two items
  // pass, so the third call, the first discount, is the one refused. The payment cases refuse the
  // first add_payment and need no such lead.
  if (std::string(c.proc) == "add_sale_item") steps = json::array({json::object(), json::object()});
  steps.push_back({{"result", c.result}, {"detail", c.detail}});
  script({{c.proc, steps}});
  Reply reply = sale(c.body);

  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.json["error"], c.error);
  EXPECT_EQ(reply.json["errno"], c.result);
  if (c.logLine != nullptr) {
    EXPECT_TRUE(log.contains(c.logLine));
  }
  Procs procs = saleProcs();
  // Only the end of the sequence is compared, since what comes before depends on the refused step.
  // Nothing may come between these two calls or after them.
  EXPECT_EQ(Procs(procs.end() - 2, procs.end()), (Procs{"cancel_sale", "block_ecr_keys"}));
  EXPECT_TRUE(saleCalls("end_sale").empty());
}

// A discount is sent with add_sale_item, yet its error and log line must read add_discount: the
// text follows the stage of the sale, not the driver procedure.
INSTANTIATE_TEST_SUITE_P(
    Steps, MidSaleStepTest,
    ::testing::Values(
        StepCase{"first discount line out of paper", "add_sale_item", discountedSale(), 9, 0, kPaperText,
                 "[SALE] add_discount: paper out — cancelled"},
        StepCase{"discount line refused", "add_sale_item", discountedSale(), 16, 515,
                 "add_discount: VelmoPayloadSizeError (detail=515 RemoteHostClosed)", nullptr},
        StepCase{"first payment refused", "add_payment", threePayments(), 4, 513,
                 "add_payment: VelmoInvalidArgumentError (detail=513 AddressInUse)", nullptr},
        StepCase{"first payment in the wrong state", "add_payment", threePayments(), 7, 0, kDeclinedText,
                 "[SALE] add_payment: card declined / invalid sale state — cancelled"}),
    LabelAsName());

TEST_F(MidSaleTest, TheDetailIsReadBeforeTheCancellation) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // A refused cancellation reports a detail of its own; the answer keeps the line's.
  script({{"add_sale_item", {{{"result", 4}, {"detail", 516}}}}, {"cancel_sale", {{{"result", 8}, {"detail", 519}}}}});
  Reply reply = sale(saleBody(2));
  EXPECT_EQ(reply.json["error"], "add_items: VelmoInvalidArgumentError (detail=516 SocketAccess)");
  // The sale has two lines, so a single call shows that the second isn't sent even when the
  // cancellation fails.
  EXPECT_EQ(saleCalls("add_sale_item").size(), 1u);
}

TEST_F(MidSaleTest, LinkLostMidSaleIsRestoredAndTheOpenSaleCancelled) {
  ASSERT_NO_FATAL_FAILURE(connect());
  script({{"add_sale_item", {json::object(), {{"result", 2}, {"detail", 512}}}}});
  Reply reply = sale(saleBody(3));

  EXPECT_EQ(reply.status, 502);
  // Comparing the whole body also fixes the order of the keys and the closing newline. The
  // scripted detail 512 must not show in it.
  EXPECT_EQ(reply.body,
            "{\"success\":false,\"code\":\"VZ4_CONNECTION\",\"errno\":2,\"retryable\":true,"
            "\"error\":\"Bağlantı kesildi — yeniden bağlanıldı, işlem iptal edildi\","
            "\"raw\":\"VelmoConnectionError\"}\n");
  EXPECT_TRUE(log.contains("[SALE] add_items: comms loss — re-initializing"));
  EXPECT_TRUE(log.contains("[SALE] found in-progress sale (state 3) — cancelling"));
  Procs procs = saleProcs();
  // The first nine calls are the usual opening, from ecr_sale_state to the refused second
  // add_sale_item. After them must come the reconnection, a fresh look at the state and the
  // cancellation.
  Procs tail(procs.begin() + 9, procs.end());
  EXPECT_EQ(tail, concat({reconnected(), {"ecr_sale_state", "cancel_sale", "block_ecr_keys"}}));
  // A restored link doesn't resume the sale: the refused line isn't sent again, and the third
  // isn't sent at all.
  EXPECT_EQ(saleCalls("add_sale_item").size(), 2u);
  EXPECT_EQ(ecr.EcrSaleState(1000).ecrState, 1);
}

TEST_F(MidSaleTest, LinkLostMidSaleAndNotRestored) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // Result 17 counts as a lost link, just as 2 does. The high repeat keeps initialize failing, so
  // that reconnecting runs out of time instead of succeeding.
  script({{"add_payment", {{{"result", 17}}}}, {"initialize", {{{"result", 2}, {"detail", 517}, {"repeat", 1000}}}}});
  Reply reply = sale(threePayments());

  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.json["code"], "VZ4_CONNECTION");
  // This 2 comes from the failed initialize; the payment itself gave 17.
  EXPECT_EQ(reply.json["errno"], 2);
  EXPECT_EQ(reply.json["retryable"], true);
  EXPECT_EQ(reply.json["error"], "ECR bağlantısı kurulamadı: VelmoConnectionError");
  EXPECT_EQ(reply.json["raw"], "VelmoConnectionError");
  EXPECT_TRUE(log.contains("[SALE] add_payment: comms loss — re-initializing"));
  EXPECT_TRUE(saleCalls("cancel_sale").empty());
  EXPECT_TRUE(saleCalls("end_sale").empty());
  EXPECT_GE(clock.elapsed(), std::chrono::seconds(20));
}

// A payment type the register would refuse is no failure of an open sale:
// it is refused before the sale opens, with the answer the payment stage
// gave, and nothing reaches the register or its printer.
TEST_F(MidSaleTest, InvalidSecondPaymentTypeIsRefusedBeforeTheSaleOpens) {
  ASSERT_NO_FATAL_FAILURE(connect());
  json body = threePayments();
  // The first payment stays valid, so checking each type only when its turn comes would already
  // have opened the sale and sent that payment.
  body["payments"][1]["type"] = "bitcoin";
  Reply reply = sale(body);

  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body,
            "{\"success\":false,\"code\":\"VZ4_INVALID_ARG\",\"error\":\"unknown payment type: bitcoin\","
            "\"raw\":\"unknown payment type: bitcoin\"}\n");
  EXPECT_TRUE(saleJournal(true).empty());
  EXPECT_TRUE(sim.printout().empty());
  EXPECT_EQ(ecr.EcrSaleState(1000).ecrState, 1);
}

TEST_F(MidSaleTest, InvalidOnlyPaymentTypeIsRefusedBeforeTheSaleOpens) {
  ASSERT_NO_FATAL_FAILURE(connect());
  Reply reply = sale(saleBody(1, json::array({{{"amount", 10}}})));
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body,
            "{\"success\":false,\"code\":\"VZ4_INVALID_ARG\",\"error\":\"payment type must be a number or string\","
            "\"raw\":\"payment type must be a number or string\"}\n");

  // A number is an accepted kind of type, so 7 gets past the check that refused the missing type
  // and is turned down for its value.
  reply = sale(saleBody(1, json::array({{{"type", 7}}})));
  EXPECT_EQ(reply.body,
            "{\"success\":false,\"code\":\"VZ4_INVALID_ARG\",\"error\":\"invalid ZEL4 payment type: 7\","
            "\"raw\":\"invalid ZEL4 payment type: 7\"}\n");
  EXPECT_TRUE(saleJournal(true).empty());
  EXPECT_TRUE(sim.printout().empty());
}

}  // namespace
}  // namespace velmo::testing

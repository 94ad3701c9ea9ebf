// Every driver operation against the simulator: the words it passes (read
// back from the simulator's journal) and the outputs it hands back.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/velmo_ext.h"
#include "ecr/failure.h"
#include "support/shared_binding.h"
#include "support/simulator_harness.h"

namespace velmo {
namespace {

using json = nlohmann::ordered_json;

// Each test drives the process-wide binding and then looks at one of two sides: the journal, for
// what reached the library, or the returned values, for what came back from a scripted scenario.
class DriverOperations : public ::testing::Test {
 protected:
  // The last journal line of a procedure.
  json last(const std::string& proc) const {
    std::vector<json> lines = sim.journalOf(proc);
    // back() on an empty vector is undefined, so a missing call is recorded as a failure and
    // answered with an empty object, which lets the test run on to its own comparison.
    if (lines.empty()) {
      ADD_FAILURE() << "no call of " << proc;
      return json::object();
    }
    // The journal grows over a test, so a loop that repeats one procedure must look at the newest
    // line.
    return lines.back();
  }

  // Scripts a single procedure. Each entry of steps answers one call, in order; a test that needs
  // several procedures scripted writes the whole scenario itself.
  void script(const std::string& proc, const json& steps) { sim.writeScenario({{"script", {{proc, steps}}}}); }

  // A scenario the simulator cannot read would leave the register unscripted.
  void TearDown() override { EXPECT_TRUE(sim.journalOf("scenario_error").empty()); }

  // The library is loaded before the harness points the simulator's journal
  // at this test's folder: the first load of the process reads the version,
  // and that call is no test's own.
  VelmoExt& ecr = testing::sharedBinding();
  // Must stay below ecr: members are built in the order they are declared, and swapping the two
  // would let the version read of the first load into the journal.
  velmo::test::SimulatorHarness sim;
};

TEST_F(DriverOperations, InitializeNormalisesSerialToTwelveBytesAndPortToSixteenBits) {
  struct Case {
    std::string serial;
    std::int64_t port;
    std::string sentSerial;
    std::uint64_t sentPort;
  };
  // A serial of 9 characters gains three spaces, one of 15 loses its last three, and an empty one
  // becomes twelve spaces. The port keeps its low 16 bits: 65537 gives 1, -1 gives 65535, and
  // 0x10000EA60 gives 0xEA60, which is 60000.
  const Case cases[] = {
      {"VLM000000001", 59000, "VLM000000001", 59000},
      {"123456789", 59000, "123456789   ", 59000},
      {"ABCDEFGHIJKLMNO", 65537, "ABCDEFGHIJKL", 1},
      {"", 65535, "            ", 65535},
      {"VLM000000001", -1, "VLM000000001", 65535},
      {"VLM000000001", 0x1'0000'EA60LL, "VLM000000001", 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial + " / " + std::to_string(c.port));
    ecr.Initialize(17, c.serial, "192.168.1.20", c.port, 3000);
    // ordered_json compares objects in key order, so the arguments must match in sequence as well
    // as in value.
    EXPECT_EQ(last("initialize")["args"], (json{{"application_no", 17},
                                                {"serial", c.sentSerial},
                                                {"listen_addr", "192.168.1.20"},
                                                {"port", c.sentPort},
                                                {"timeout_ms", 3000}}));
  }
}

TEST_F(DriverOperations, EachOperationPassesItsWordsInOrder) {
  // The braces zero the whole record, which is why the journal is expected to show unit 0 although
  // the test never sets it.
  VelmoEcrSaleItem item{};
  item.UnitPrice = 12345;
  item.Multiplier = 2500;
  item.DiscountRate = -10;
  item.DiscountAmount = 150;
  std::strcpy(item.Name, "ELMA");
  item.Section = 2;
  VelmoEcrSaleTotals totals{};
  VelmoSaleReceipt receipt{};
  VelmoEcrVatData vat{};
  // SectionData takes its input from the record it also fills: the section number set here is what
  // the library is asked for.
  VelmoEcrSaleItem section{};
  section.Section = 3;

  ecr.CloseAll();
  ecr.ActiveDevice();
  ecr.Login(5000);
  ecr.SetCashierName(3000, "Ayşe");
  ecr.SetSaleType(3000, 0);
  ecr.StartSale(5000);
  ecr.AddSaleItem(10000, item, totals);
  // The amount travels as 32 bits, so 5,000,000,000 arrives less 4,294,967,296, as 705,032,704.
  // The next call sends the largest amount that still arrives unchanged.
  ecr.AddPayment(1, 5'000'000'000ULL);
  ecr.AddPayment(0, 4'294'967'295ULL);
  ecr.EndSale(4);
  ecr.CancelSale(5000);
  ecr.EcrSaleState(1000);
  ecr.EcrState(2000);
  ecr.BlockEcrKeys();
  ecr.UnblockEcrKeys();
  ecr.EcrKeyBlockingStatus(2000);
  ecr.ReceiptData(5000, receipt, totals);
  ecr.VatDataOfSale(3000, vat);
  ecr.SectionData(3000, section);
  ecr.CheckPrinterPaper(3000);
  // The timeouts differ from here to EcrDateTime, so a reader that passed on another's word would
  // show in the journal.
  ecr.CurrentZ(2000);
  ecr.CurrentSlipNo(2001);
  ecr.SaleLimit(2002);
  ecr.LastZDateTime(2003);
  ecr.EcrDateTime(2004);
  ecr.XReport();
  ecr.ZReport();

  std::vector<json> calls;
  // Only the procedure and its arguments are kept, so other fields of a journal line cannot break
  // the comparison.
  for (json& line : sim.journal()) calls.push_back(json{{"proc", line["proc"]}, {"args", line["args"]}});
  const json none = json::object();
  auto timeout = [](int ms) { return json{{"timeout_ms", ms}}; };
  // The whole journal is compared, so an extra, missing or reordered call fails the test as surely
  // as a wrong argument.
  EXPECT_EQ(calls, (std::vector<json>{
                       {{"proc", "close_all"}, {"args", none}},
                       {{"proc", "active_device"}, {"args", none}},
                       {{"proc", "login"}, {"args", timeout(5000)}},
                       {{"proc", "set_cashier_name"}, {"args", {{"timeout_ms", 3000}, {"name", "Ayşe"}}}},
                       {{"proc", "set_sale_type"}, {"args", {{"timeout_ms", 3000}, {"sale_type", 0}}}},
                       {{"proc", "start_sale"}, {"args", timeout(5000)}},
                       {{"proc", "add_sale_item"},
                        {"args",
                         {{"timeout_ms", 10000},
                          {"unit_price", 12345},
                          {"multiplier", 2500},
                          {"discount_rate", -10},
                          {"discount_amount", 150},
                          {"name", "ELMA"},
                          {"section", 2},
                          {"unit", 0}}}},
                       {{"proc", "add_payment"}, {"args", {{"type", 1}, {"amount", 705032704}}}},
                       {{"proc", "add_payment"}, {"args", {{"type", 0}, {"amount", 4294967295ULL}}}},
                       {{"proc", "end_sale"}, {"args", {{"type", 4}}}},
                       {{"proc", "cancel_sale"}, {"args", timeout(5000)}},
                       {{"proc", "ecr_sale_state"}, {"args", timeout(1000)}},
                       {{"proc", "ecr_state"}, {"args", timeout(2000)}},
                       {{"proc", "block_ecr_keys"}, {"args", none}},
                       {{"proc", "unblock_ecr_keys"}, {"args", none}},
                       {{"proc", "ecr_key_blocking_status"}, {"args", timeout(2000)}},
                       {{"proc", "receipt_data"}, {"args", timeout(5000)}},
                       {{"proc", "vat_data_of_sale"}, {"args", timeout(3000)}},
                       {{"proc", "section_data"}, {"args", {{"timeout_ms", 3000}, {"section", 3}}}},
                       {{"proc", "check_printer_paper"}, {"args", timeout(3000)}},
                       {{"proc", "current_z"}, {"args", timeout(2000)}},
                       {{"proc", "current_slip_no"}, {"args", timeout(2001)}},
                       {{"proc", "sale_limit"}, {"args", timeout(2002)}},
                       {{"proc", "last_z_datetime"}, {"args", timeout(2003)}},
                       {{"proc", "ecr_datetime"}, {"args", timeout(2004)}},
                       {{"proc", "x_report"}, {"args", none}},
                       {{"proc", "z_report"}, {"args", none}},
                   }));
}

TEST_F(DriverOperations, NumberOutputsComeBackAsTheLibraryWroteThem) {
  // The values are picked to expose a wrong type or a mix-up: 5 and 6 differ so that swapped
  // states show, 4,000,000,000 would turn negative in a signed 32-bit number, 5,000,000,000 needs
  // more than 32 bits, and -5 needs a sign.
  sim.writeScenario({{"script",
                      {{"ecr_sale_state", {{{"out", {{"ecr_state", 5}, {"sale_state", 6}}}}}},
                       {"ecr_state", {{{"out", {{"state", 9}}}}}},
                       {"current_z", {{{"out", {{"z_no", 42}}}}}},
                       {"current_slip_no", {{{"out", {{"slip_no", 4000000000U}}}}}},
                       {"sale_limit", {{{"out", {{"limit", 5'000'000'000LL}}}}}},
                       {"last_z_datetime", {{{"out", {{"value", -5}}}}}},
                       {"ecr_datetime", {{{"out", {{"value", 123456}}}, {"result", 6}}}}}}});

  EcrSaleStateResult saleState = ecr.EcrSaleState(1000);
  EXPECT_EQ(saleState.ecrState, 5);
  EXPECT_EQ(saleState.saleState, 6);
  EXPECT_EQ(saleState.result, VelmoNoError);
  EXPECT_EQ(ecr.EcrState(2000).state, 9);
  EXPECT_EQ(ecr.CurrentZ(2000).value, 42u);
  EXPECT_EQ(ecr.CurrentSlipNo(2000).value, 4000000000u);
  EXPECT_EQ(ecr.SaleLimit(2000).value, 5'000'000'000ULL);
  EXPECT_EQ(ecr.LastZDateTime(2000).value, -5);
  // Outputs are handed back on failure too.
  I32Result clock = ecr.EcrDateTime(2000);
  EXPECT_EQ(clock.value, 123456);
  EXPECT_EQ(clock.result, VelmoInvalidEcrStateError);
}

TEST_F(DriverOperations, KeypadIsBlockedForAnyNonZeroStatus) {
  // 256 has a zero low byte, so a status narrowed to one byte would wrongly read as unblocked. The
  // last step fails with the keypad blocked, to show that both facts reach the caller.
  script("ecr_key_blocking_status", {{{"out", {{"blocked", 0}}}},
                                     {{"out", {{"blocked", 1}}}},
                                     {{"out", {{"blocked", 256}}}},
                                     {{"out", {{"blocked", 1}}}, {"result", 2}}});
  KeyBlockingResult r0 = ecr.EcrKeyBlockingStatus(2000);
  EXPECT_FALSE(r0.blocked);
  EXPECT_TRUE(ecr.EcrKeyBlockingStatus(2000).blocked);
  EXPECT_TRUE(ecr.EcrKeyBlockingStatus(2000).blocked);
  // The flag is filled in even though the call failed, so a caller has to look at result before
  // relying on it.
  KeyBlockingResult failed = ecr.EcrKeyBlockingStatus(2000);
  EXPECT_TRUE(failed.blocked);
  EXPECT_EQ(failed.result, VelmoConnectionError);
}

TEST_F(DriverOperations, ActiveDeviceTextEndsAtZeroOrFillsTheBuffer) {
  // Twelve characters leave room for a closing zero, but thirteen fill the buffer completely, so
  // the text has to be read by the buffer's length and not up to a zero that may not be there.
  script("active_device", {{{"out", {{"serial", "VLM000000001"}}}},
                           {{"out", {{"serial", "ABCDEFGHIJKLM"}}}},
                           {{"out", {{"serial", "VLM1"}}}, {"result", 2}, {"detail", 512}}});

  EXPECT_EQ(ecr.ActiveDevice().serial, "VLM000000001");
  EXPECT_EQ(ecr.ActiveDevice().serial, "ABCDEFGHIJKLM");
  ActiveDeviceResult failed = ecr.ActiveDevice();
  // Unlike the number outputs, the serial comes back empty when the call fails, even though this
  // step scripts VLM1.
  EXPECT_EQ(failed.serial, "");
  EXPECT_EQ(failed.result, VelmoConnectionError);
  EXPECT_EQ(ecr.lastErrorDetail(), 512);
}

TEST_F(DriverOperations, RecordsComeBackFilled) {
  sim.writeScenario(
      {{"script",
        {{"receipt_data",
          {{{"out",
             {{"receipt_no", 12}, {"eru_no", 77}, {"total_amount", 2500}, {"credit_card_payment_amount", 2500}}}}}},
         {"vat_data_of_sale",
          {{{"out", {{"vat", {{{"rate", 2000}, {"vat_amount", 417}, {"amount", 2500}}}}}}}}},
         {"add_sale_item", {{{"out", {{"total_amount", 1000}, {"item_count", 1}}}}}}}},
       {"sections", {{{"section", 3}, {"name", "KITAP"}, {"rate", 1000}}}}});

  // ReceiptData: what the caller put in stays unless the library overwrites it.
  VelmoSaleReceipt receipt{};
  // ReceiptNo goes from 11 to the scripted 12, while ZNo, which the script leaves out, keeps its
  // 4.
  receipt.ReceiptNo = 11;
  receipt.ZNo = 4;
  VelmoEcrSaleTotals totals{};
  EXPECT_EQ(ecr.ReceiptData(5000, receipt, totals), VelmoNoError);
  EXPECT_EQ(receipt.ReceiptNo, 12u);
  EXPECT_EQ(receipt.ZNo, 4u);
  EXPECT_EQ(receipt.EruNo, 77u);
  EXPECT_EQ(totals.TotalAmount, 2500u);
  EXPECT_EQ(totals.CreditCardPaymentAmount, 2500u);

  VelmoEcrVatData vat{};
  EXPECT_EQ(ecr.VatDataOfSale(3000, vat), VelmoNoError);
  EXPECT_EQ(vat.VatRates[0], 2000u);
  EXPECT_EQ(vat.VatAmounts[0], 417u);
  EXPECT_EQ(vat.Amounts[0], 2500u);
  // The scenario lists one rate, so the second slot still holds the zero it was created with.
  EXPECT_EQ(vat.VatRates[1], 0u);

  VelmoEcrSaleItem item{};
  item.UnitPrice = 1000;
  item.Multiplier = 1000;
  VelmoEcrSaleTotals running{};
  EXPECT_EQ(ecr.AddSaleItem(10000, item, running), VelmoNoError);
  EXPECT_EQ(running.TotalAmount, 1000u);
  EXPECT_EQ(running.ItemCount, 1u);

  VelmoEcrSaleItem section{};
  section.Section = 3;
  // An assertion, so that a failed start ends the test here and is not mistaken for a wrong
  // section record.
  ASSERT_EQ(ecr.Initialize(1, "VLM000000001", "127.0.0.1", 59000, 3000), VelmoNoError);
  EXPECT_EQ(ecr.SectionData(3000, section), VelmoNoError);
  EXPECT_STREQ(section.Name, "KITAP");
  // The multiplier went in as 0 and the scenario's section entry does not list one, yet the record
  // comes back with 1000.
  EXPECT_EQ(section.Multiplier, 1000u);
  EXPECT_EQ(section.Section, 3);
}

TEST_F(DriverOperations, FailureDetailIsReadRightAfterTheFailingCall) {
  script("login", {{{"result", 2}, {"detail", 517}}});

  VelmoExtError result = ecr.Login(5000);
  ASSERT_EQ(result, VelmoConnectionError);
  // The binding is passed along because the result code alone is not enough: the detail number in
  // the message has to be fetched with a second library call.
  ClientFailure failure = failureFromVelmoErr(ecr, result, "login");

  EXPECT_EQ(failure.Code, "VZ4_CONNECTION");
  EXPECT_EQ(failure.Errno, 2);
  EXPECT_TRUE(failure.Retryable);
  EXPECT_EQ(failure.Message, "login: VelmoConnectionError (detail=517 SocketTimeout)");
  // The list is exact, so a call slipped in between the failure and the reading of its detail
  // would show here.
  EXPECT_EQ(sim.procs(), (std::vector<std::string>{"login", "error_detail"}));
}

// The callback is a plain function with no room for a context of its own, so what it sees is kept
// at file level. The values are atomic because library calls run on the binding's call thread
// while the test reads from its own.
std::atomic<int> callbackCalls{0};
std::atomic<std::intptr_t> lastEcrState{-1};

std::intptr_t recordState(std::intptr_t ecrState, std::intptr_t) {
  ++callbackCalls;
  lastEcrState = ecrState;
  return 0;
}

TEST_F(DriverOperations, StateCallbackIsHandedToTheLibraryAndCalledBack) {
  callbackCalls = 0;
  // Registered before Initialize and StartSale so that the state changes they bring can reach it.
  // The shared binding outlives this test and the callback is not withdrawn, so whatever is
  // registered must stay valid as long as the process, as a file-level function does.
  ASSERT_EQ(ecr.SetEcrStateCallback(&recordState), VelmoNoError);
  ASSERT_EQ(ecr.Initialize(1, "VLM000000001", "127.0.0.1", 59000, 3000), VelmoNoError);
  ASSERT_EQ(ecr.StartSale(5000), VelmoNoError);

  // How many callbacks a sale brings is left open; what counts is that some came and that the last
  // one agrees with the state the register reports when asked.
  EXPECT_GT(callbackCalls.load(), 0);
  EXPECT_EQ(lastEcrState.load(), ecr.EcrSaleState(1000).ecrState);
}

}  // namespace
}  // namespace velmo

// A sale on the simulated register from start to receipt: totals and VAT
// that add up, the card terminal's three endings, cancellation, the Z report
// and the state callback.

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "driver/records.h"
#include "support/sim_calls.h"
#include "support/simulator_harness.h"

namespace velmo::test {
namespace {

// The multiplier counts thousandths of a unit: 1250 with 2000 adds 2500 to the sale, and 4500 with
// 500 adds 2250 before any discount. Prices and discount amounts are in hundredths. A unit price
// of 0 with a discount amount makes the item a discount of the whole sale.
VelmoEcrSaleItem line(const char* name, std::uint64_t unitPrice, std::uint32_t multiplier, std::uint8_t section,
                      std::int32_t discountRate = 0, std::uint64_t discountAmount = 0) {
  VelmoEcrSaleItem item{};
  item.UnitPrice = unitPrice;
  item.Multiplier = multiplier;
  item.DiscountRate = discountRate;
  item.DiscountAmount = discountAmount;
  // strncpy fills up to 96 bytes and adds no zero when the name is that long, so names passed here
  // must stay shorter.
  std::strncpy(item.Name, name, 96);
  item.Section = section;
  return item;
}

// Both fields start at -1, a pair no test expects, so a call that fails to fill them shows up in
// the comparison.
struct States {
  std::int32_t ecr = -1;
  std::int32_t sale = -1;
  bool operator==(const States&) const = default;
};

// Asking is not neutral while a card step is under way: each call counts as one poll of the
// terminal and may end the step. Adding or removing a poll() in a card test therefore shifts every
// expectation after it.
States poll() {
  States states;
  EXPECT_EQ(simCall("ecr_sale_state", 1000, &states.ecr, &states.sale), 0);
  return states;
}

// This helper and its neighbours that return a value use EXPECT_EQ, because a fatal gtest
// assertion can stand only in a function returning void.
std::uint32_t slipNo() {
  std::uint32_t number = 0;
  EXPECT_EQ(simCall("current_slip_no", 2000, &number), 0);
  return number;
}

std::uint32_t zNo() {
  std::uint32_t number = 0;
  EXPECT_EQ(simCall("current_z", 2000, &number), 0);
  return number;
}

// The call always gets a real totals record; the scratch one serves callers that look only at the
// result code.
std::int32_t addItem(const VelmoEcrSaleItem& item, VelmoEcrSaleTotals* totals = nullptr) {
  VelmoEcrSaleTotals scratch{};
  return simCall("add_sale_item", 10000, &item, totals != nullptr ? totals : &scratch);
}

// ASSERT_EQ leaves only this helper when it fails. The calling test goes on unless it checks for
// the fatal failure itself.
void connect() { ASSERT_EQ(simCall("initialize", 7, "VLM000000001", "127.0.0.1", 59000, 3000), 0); }

// A connected register with one 20 % line of 100.00 on it.
void openSaleOfOneLine() {
  connect();
  ASSERT_EQ(simCall("start_sale", 5000), 0);
  ASSERT_EQ(addItem(line("KALEM", 10000, 1000, 2)), 0);
}

TEST(SimSale, WholeSaleAddsUpWithVatByRate) {
  SimulatorHarness sim;
  connect();
  ASSERT_EQ(simCall("set_cashier_name", 3000, "Ayse"), 0);
  ASSERT_EQ(simCall("start_sale", 5000), 0);
  EXPECT_EQ(poll(), (States{5, 3}));
  ASSERT_EQ(simCall("set_sale_type", 3000, 0), 0);

  // 1 %, 20 % less 10 %, 10 % less 2.50: prices include VAT.
  VelmoEcrSaleTotals totals{};
  ASSERT_EQ(addItem(line("EKMEK", 1250, 2000, 1), &totals), 0);
  EXPECT_EQ(totals.TotalAmount, 2500u);
  EXPECT_EQ(totals.TotalVat, 25u);  // 2500 x 100 / 10100 = 24.75
  // 10 % of 8999 is 899.9, rounded to 900, which leaves 8099 for the line.
  ASSERT_EQ(addItem(line("DETERJAN", 8999, 1000, 2, -10), &totals), 0);
  EXPECT_EQ(totals.TotalAmount, 2500u + 8099u);
  ASSERT_EQ(addItem(line("ROMAN", 4500, 500, 3, 0, 250), &totals), 0);
  EXPECT_EQ(totals.TotalAmount, 12599u);
  // VAT is taken out of each rate's total and rounded: 8099 x 2000 / 12000 = 1349.83 gives 1350,
  // and 2000 x 1000 / 11000 = 181.82 gives 182.
  EXPECT_EQ(totals.TotalVat, 25u + 1350u + 182u);
  EXPECT_EQ(totals.ItemCount, 3u);

  // A sale-level discount of 5.99 shared by the three rates.
  ASSERT_EQ(addItem(line("Indirim", 0, 0, 1, 0, 599), &totals), 0);
  // The exact shares of 599 are 118.86, 95.09 and 385.05. The register takes 118, 95 and 386, so
  // that they sum to 599 and leave 2382, 1905 and 7713 for the 1, 10 and 20 % rates.
  EXPECT_EQ(totals.TotalAmount, 12000u);
  // VAT is worked out again on the reduced amounts: 23.58, 173.18 and 1285.5 round to 24, 173 and
  // 1286, the half going up.
  EXPECT_EQ(totals.TotalVat, 24u + 173u + 1286u);
  EXPECT_EQ(totals.AmountToPay, 12000u);
  // The sale discount went in through add_sale_item but is not counted as an item.
  EXPECT_EQ(totals.ItemCount, 3u);

  ASSERT_EQ(simCall("add_payment", 1, 5000), 0);
  ASSERT_EQ(simCall("end_sale", 0), 0);  // the rest, 70.00, by card
  // No scenario is written here, so the number of polls before approval comes from the simulator's
  // defaults: two find the card under way and the third finds the sale ended.
  EXPECT_EQ(poll(), (States{5, 6}));
  EXPECT_EQ(poll(), (States{5, 6}));
  EXPECT_EQ(poll(), (States{1, 0}));

  VelmoSaleReceipt receipt{};
  VelmoEcrSaleTotals final{};
  ASSERT_EQ(simCall("receipt_data", 5000, &receipt, &final), 0);
  EXPECT_EQ(receipt.ReceiptNo, 1u);
  EXPECT_EQ(receipt.ZNo, 1u);
  EXPECT_EQ(receipt.EruNo, 1u);
  EXPECT_NE(receipt.DateTime, 0u);
  EXPECT_EQ(final.TotalAmount, 12000u);
  EXPECT_EQ(final.TotalVat, 1483u);
  EXPECT_EQ(final.AmountToPay, 0u);
  EXPECT_EQ(final.CashPaymentAmount, 5000u);
  EXPECT_EQ(final.CreditCardPaymentAmount, 7000u);

  VelmoEcrVatData vat{};
  ASSERT_EQ(simCall("vat_data_of_sale", 3000, &vat), 0);
  // Rates are in hundredths of a percent. The slots go up by rate, not in the order the lines were
  // added (1, 20, 10 %), and the unused slot stays zero.
  const std::uint32_t rates[] = {100, 1000, 2000, 0};
  const std::uint64_t vats[] = {24, 173, 1286, 0};
  const std::uint64_t amounts[] = {2382, 1905, 7713, 0};
  for (int slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(vat.VatRates[slot], rates[slot]) << slot;
    EXPECT_EQ(vat.VatAmounts[slot], vats[slot]) << slot;
    EXPECT_EQ(vat.Amounts[slot], amounts[slot]) << slot;
  }
  // The rounded parts must add up to the receipt's totals exactly: 24 + 173 + 1286 = 1483, and
  // 2382 + 1905 + 7713 = 12000. The typed zero makes accumulate sum in 64 bits.
  EXPECT_EQ(std::accumulate(std::begin(vat.VatAmounts), std::end(vat.VatAmounts), std::uint64_t{0}), final.TotalVat);
  EXPECT_EQ(std::accumulate(std::begin(vat.Amounts), std::end(vat.Amounts), std::uint64_t{0}), final.TotalAmount);
  EXPECT_EQ(slipNo(), 1u);

  auto items = sim.journalOf("add_sale_item");
  ASSERT_EQ(items.size(), 4u);
  // Comparing the dumped text pins the order of the keys as well as their values. The journal
  // holds what the caller passed, so the unit price is still 8999 with the discount beside it.
  EXPECT_EQ(items[1]["args"].dump(),
            R"({"timeout_ms":10000,"unit_price":8999,"multiplier":1000,"discount_rate":-10,"discount_amount":0,)"
            R"("name":"DETERJAN","section":2,"unit":0})");
  EXPECT_EQ(sim.journalOf("add_payment")[0]["args"].dump(), R"({"type":1,"amount":5000})");
  EXPECT_EQ(sim.journalOf("end_sale")[0]["args"].dump(), R"({"type":0})");

  std::string printout = sim.printout();
  // Only the presence of each text is checked, not its place. Amounts print with a star and a
  // decimal comma, so 1483 appears as *14,83.
  for (const char* text : {"SICIL NO: VLM000000001", "FIS NO: 0001", "Z NO: 0001", "KASIYER: Ayse", "EKMEK %1",
                           "DETERJAN %20", "INDIRIM %10", "ROMAN %10", "Indirim", "TOPKDV", "*14,83", "TOPLAM",
                           "*120,00", "KDV %20", "NAKIT", "*50,00", "KREDI KARTI", "*70,00", "ERU NO: 0001"}) {
    EXPECT_NE(printout.find(text), std::string::npos) << text << " missing from\n" << printout;
  }
}

TEST(SimSale, LinesTheRegisterRefuses) {
  SimulatorHarness sim;
  openSaleOfOneLine();
  struct Case {
    const char* name;
    VelmoEcrSaleItem item;
    std::int32_t result;
  };
  // The limits are missed by one: 101 off a line of 100, and 10001 off a running total of 10000.
  // Result 4 marks a refused argument, while 6 and 7 further down mean the sale is in the wrong
  // state for the call.
  const Case cases[] = {
      {"section without a rate", line("X", 100, 1000, 7), 4},
      {"zero quantity", line("X", 100, 0, 2), 4},
      {"discount above the line", line("X", 100, 1000, 2, 0, 101), 4},
      {"sale discount above the total", line("Indirim", 0, 0, 1, 0, 10001), 4},
      {"sale line without any amount", line("Indirim", 0, 0, 1), 4},
  };
  for (const Case& c : cases) {
    VelmoEcrSaleTotals totals{};
    EXPECT_EQ(addItem(c.item, &totals), c.result) << c.name;
  }
  EXPECT_EQ(simCall("add_payment", 7, 100), 4) << "payment type 7";
  EXPECT_EQ(simCall("add_payment", 1, 10001), 4) << "more than is due";
  ASSERT_EQ(simCall("add_payment", 1, 4000), 0);
  EXPECT_EQ(addItem(line("LATE", 100, 1000, 2)), 7) << "a line after a payment";
  // Type 1 settles what is still due in cash, 10000 - 4000 = 6000. With no card share there is no
  // terminal to wait for.
  ASSERT_EQ(simCall("end_sale", 1), 0);
  EXPECT_EQ(poll(), (States{1, 0})) << "a sale without card ends at once";
  EXPECT_EQ(addItem(line("X", 100, 1000, 2)), 6) << "no sale open";
}

TEST(SimSale, CardTerminalOutcomes) {
  struct Case {
    const char* outcome;
    States after;
    bool needsCancel;
    // The slip number expected at the end: only an approved card produces a numbered receipt, so
    // the cancelled sales leave the counter at 0.
    std::uint32_t slip;
  };
  const Case cases[] = {
      {"approved", {1, 0}, false, 1},
      {"declined", {5, 2}, true, 0},
      {"cancelled", {13, 2}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    SimulatorHarness sim;
    sim.writeScenario({{"card", {{"polls", 3}, {"outcome", c.outcome}}}});
    openSaleOfOneLine();
    ASSERT_EQ(simCall("end_sale", 0), 0);
    // With "polls" at 3, three polls still find the card under way and the fourth brings the
    // outcome.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(poll(), (States{5, 6})) << "poll " << i;
    EXPECT_EQ(poll(), c.after);
    EXPECT_EQ(poll(), c.after) << "the outcome stays";
    if (c.needsCancel) {
      // A refused card leaves the sale open, so a new one cannot start until cancel_sale has put
      // the register back to 1/0.
      EXPECT_EQ(simCall("start_sale", 5000), 6);
      EXPECT_EQ(simCall("cancel_sale", 5000), 0);
      EXPECT_EQ(poll(), (States{1, 0}));
      EXPECT_NE(sim.printout().find("FIS IPTAL"), std::string::npos);
      VelmoEcrVatData vat{};
      EXPECT_EQ(simCall("vat_data_of_sale", 3000, &vat), 8) << "no finished sale to describe";
    }
    EXPECT_EQ(slipNo(), c.slip);
  }
}

TEST(SimSale, CancelNeedsAnOpenSale) {
  SimulatorHarness sim;
  connect();
  EXPECT_EQ(simCall("cancel_sale", 5000), 6);
  EXPECT_EQ(simCall("error_detail"), 0);
  ASSERT_EQ(simCall("start_sale", 5000), 0);
  EXPECT_EQ(simCall("cancel_sale", 5000), 0);
  EXPECT_EQ(poll(), (States{1, 0}));
  EXPECT_EQ(sim.printout(), "") << "nothing printed for a sale without lines";

  // The register keeps its open sale across a lost link.
  openSaleOfOneLine();
  // Closing the link does not touch the sale, so the register still reports 5/3 after connecting
  // again.
  ASSERT_EQ(simCall("close_all"), 0);
  connect();
  EXPECT_EQ(poll(), (States{5, 3}));
  EXPECT_EQ(simCall("cancel_sale", 5000), 0);
  EXPECT_EQ(slipNo(), 0u);
}

// The X report leaves the slip and Z numbers as they were. The Z report raises the Z number, sets
// the slip number back to 0 and blocks sales until a login.
TEST(SimSale, ZReportClosesTheDay) {
  SimulatorHarness sim;
  openSaleOfOneLine();
  ASSERT_EQ(simCall("end_sale", 1), 0);
  ASSERT_EQ(simCall("x_report"), 0);
  ASSERT_EQ(slipNo(), 1u);
  ASSERT_EQ(zNo(), 1u);
  // Starting at -1 proves that the 0 read below was written by the call; it stands for no Z report
  // so far.
  std::int32_t lastZ = -1;
  ASSERT_EQ(simCall("last_z_datetime", 2000, &lastZ), 0);
  EXPECT_EQ(lastZ, 0);

  ASSERT_EQ(simCall("z_report"), 0);
  EXPECT_EQ(zNo(), 2u);
  EXPECT_EQ(slipNo(), 0u);
  ASSERT_EQ(simCall("last_z_datetime", 2000, &lastZ), 0);
  EXPECT_NE(lastZ, 0);
  std::int32_t state = 0;
  ASSERT_EQ(simCall("ecr_state", 5000, &state), 0);
  EXPECT_EQ(state, 4) << "a Z report asks for a login";
  EXPECT_EQ(simCall("start_sale", 5000), 6);
  EXPECT_EQ(simCall("login", 5000), 0);
  EXPECT_EQ(simCall("start_sale", 5000), 0);

  std::string printout = sim.printout();
  std::size_t x = printout.find("X RAPORU");
  std::size_t z = printout.find("Z RAPORU");
  ASSERT_NE(x, std::string::npos);
  ASSERT_NE(z, std::string::npos);
  EXPECT_LT(x, z);
  // The search starts at the Z heading, since the receipt or the X report printed earlier could
  // hold the same text.
  EXPECT_NE(printout.find("FIS ADEDI", z), std::string::npos);
  EXPECT_NE(printout.find("*100,00", z), std::string::npos) << "the day's total";
}

TEST(SimSale, RegisterThatWantsAZReportFirst) {
  SimulatorHarness sim;
  sim.writeScenario({{"ecr_state", 9}});
  connect();
  std::int32_t state = 0;
  ASSERT_EQ(simCall("ecr_state", 5000, &state), 0);
  EXPECT_EQ(state, 9);
  EXPECT_EQ(simCall("start_sale", 5000), 6);
  EXPECT_EQ(simCall("z_report"), 0);
  EXPECT_EQ(simCall("login", 5000), 0);
  EXPECT_EQ(simCall("start_sale", 5000), 0);
  // A reconnection does not bring back the state the scenario started with.
  ASSERT_EQ(simCall("cancel_sale", 5000), 0);
  ASSERT_EQ(simCall("close_all"), 0);
  connect();
  ASSERT_EQ(simCall("ecr_state", 5000, &state), 0);
  // The Z report and login cleared state 9, and the unchanged scenario must not set it again on
  // the second connect.
  EXPECT_EQ(state, 1);
}

TEST(SimSale, PaperKeypadAndSections) {
  SimulatorHarness sim;
  // Naming any sections replaces the built-in ones: section 1, which other tests sell from, is
  // absent here.
  sim.writeScenario({{"paper", false}, {"sections", {{{"section", 4}, {"name", "TEKSTIL"}, {"rate", 1800}}}}});
  connect();
  EXPECT_EQ(simCall("check_printer_paper", 3000), 9);
  EXPECT_EQ(simCall("start_sale", 5000), 9);
  EXPECT_EQ(simCall("z_report"), 9);

  VelmoEcrSaleItem section{};
  section.Section = 4;
  ASSERT_EQ(simCall("section_data", 3000, &section), 0);
  EXPECT_STREQ(section.Name, "TEKSTIL");
  // section_data returns the VAT rate in the Multiplier field, so 1800 means 18 %, not a quantity.
  EXPECT_EQ(section.Multiplier, 1800u);
  section = VelmoEcrSaleItem{};
  section.Section = 1;
  EXPECT_EQ(simCall("section_data", 3000, &section), 4) << "absent section";
  EXPECT_EQ(sim.journalOf("section_data")[1]["args"].dump(), R"({"timeout_ms":3000,"section":1})");

  std::uint32_t blocked = 7;
  ASSERT_EQ(simCall("ecr_key_blocking_status", 2000, &blocked), 0);
  EXPECT_EQ(blocked, 0u);
  ASSERT_EQ(simCall("block_ecr_keys"), 0);
  ASSERT_EQ(simCall("ecr_key_blocking_status", 2000, &blocked), 0);
  EXPECT_EQ(blocked, 1u);
  ASSERT_EQ(simCall("unblock_ecr_keys"), 0);
  ASSERT_EQ(simCall("ecr_key_blocking_status", 2000, &blocked), 0);
  EXPECT_EQ(blocked, 0u);
}

// The callback is a plain function pointer and cannot carry a test's own data, so what it hears
// goes to this global. A test must clear it first.
std::vector<States> callbackSeen;

std::intptr_t recordState(std::intptr_t ecrState, std::intptr_t saleState) {
  callbackSeen.push_back({static_cast<std::int32_t>(ecrState), static_cast<std::int32_t>(saleState)});
  return 0;
}

TEST(SimSale, StateCallbackHearsEveryChange) {
  SimulatorHarness sim;
  sim.writeScenario({{"card", {{"polls", 1}, {"outcome", "approved"}}}});
  callbackSeen.clear();
  ASSERT_EQ(simCall("set_ecr_state_callback", &recordState), 0);
  openSaleOfOneLine();
  ASSERT_EQ(simCall("end_sale", 0), 0);
  poll();
  poll();
  // Connecting reports 1/0, start_sale 5/3 and end_sale 5/6. The first poll changes nothing and
  // the second ends the card step with 1/0. Adding the line keeps 5/3 and is not reported.
  EXPECT_EQ(callbackSeen, (std::vector<States>{{1, 0}, {5, 3}, {5, 6}, {1, 0}}));

  sim.reset();
  callbackSeen.clear();
  connect();
  EXPECT_TRUE(callbackSeen.empty()) << "a reset forgets the callback";
}

}  // namespace
}  // namespace velmo::test

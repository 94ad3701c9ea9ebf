// A sale left open on the simulated register survives the death of the
// process that drove it: the state file keeps its lines, payments, totals,
// states and card progress, and the next process finds the register in the
// middle of that sale until it is cancelled or ends.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "driver/records.h"
#include "support/sim_calls.h"
#include "support/simulator_harness.h"

namespace velmo::test::sim_open_sale {
namespace {

using nlohmann::json;

struct States {
  std::int32_t ecr = -1;
  std::int32_t sale = -1;
  bool operator==(const States&) const = default;
};

std::ostream& operator<<(std::ostream& out, const States& states) {
  return out << "{ecr " << states.ecr << ", sale " << states.sale << "}";
}

States poll() {
  States states;
  EXPECT_EQ(simCall("ecr_sale_state", 1000, &states.ecr, &states.sale), 0);
  return states;
}

void connect() { ASSERT_EQ(simCall("initialize", 7, "VLM000000001", "127.0.0.1", 59000, 3000), 0); }

std::int32_t addLine(const char* name, std::uint64_t unitPrice, std::uint8_t section) {
  VelmoEcrSaleItem item{};
  item.UnitPrice = unitPrice;
  item.Multiplier = 1000;
  item.Section = section;
  std::strncpy(item.Name, name, sizeof item.Name - 1);
  VelmoEcrSaleTotals totals{};
  return simCall("add_sale_item", 10000, &item, &totals);
}

// A discount of the whole sale: unit price 0, an amount off the running total.
std::int32_t addSaleDiscount(std::uint64_t amount) {
  VelmoEcrSaleItem item{};
  item.DiscountAmount = amount;
  std::strncpy(item.Name, "INDIRIM", sizeof item.Name - 1);
  VelmoEcrSaleTotals totals{};
  return simCall("add_sale_item", 10000, &item, &totals);
}

json stateFile(const SimulatorHarness& sim) {
  std::ifstream in(sim.statePath(), std::ios::binary);
  return json::parse(in, nullptr, false);
}

// The process dies (the register keeps its memory) and a new one loads the
// library and connects.
void restart(SimulatorHarness& sim) {
  sim.reset();
  connect();
}

// Where a sale may be when its process dies, and the register's states the
// next process must find.
struct Stage {
  const char* name;
  std::function<void()> reach;  // from a connected, ready register
  States found;
};

const Stage kStages[] = {
    {"just opened", [] { ASSERT_EQ(simCall("start_sale", 5000), 0); }, {5, 3}},
    {"lines and a sale discount",
     [] {
       ASSERT_EQ(simCall("start_sale", 5000), 0);
       ASSERT_EQ(addLine("EKMEK", 1250, 1), 0);
       ASSERT_EQ(addLine("DETERJAN", 8999, 2), 0);
       ASSERT_EQ(addSaleDiscount(249), 0);
     },
     {5, 3}},
    {"a payment made",
     [] {
       ASSERT_EQ(simCall("start_sale", 5000), 0);
       ASSERT_EQ(addLine("EKMEK", 1250, 1), 0);
       ASSERT_EQ(simCall("add_payment", 1, 500), 0);
     },
     {5, 3}},
    {"card under way",
     [] {
       ASSERT_EQ(simCall("start_sale", 5000), 0);
       ASSERT_EQ(addLine("EKMEK", 1250, 1), 0);
       ASSERT_EQ(simCall("end_sale", 0), 0);
     },
     {5, 6}},
};

TEST(SimOpenSale, TheNextProcessFindsTheSaleOpenUntilItIsCancelled) {
  for (const Stage& stage : kStages) {
    SCOPED_TRACE(stage.name);
    SimulatorHarness sim;
    sim.writeScenario({{"card", {{"polls", 5}}}});
    connect();
    ASSERT_NO_FATAL_FAILURE(stage.reach());
    json kept = stateFile(sim);
    ASSERT_TRUE(kept["sale"].is_object()) << kept.dump(2);
    EXPECT_EQ(kept["sale"]["ecr_state"], stage.found.ecr);
    EXPECT_EQ(kept["sale"]["sale_state"], stage.found.sale);

    restart(sim);
    EXPECT_EQ(poll(), stage.found);
    EXPECT_EQ(simCall("start_sale", 5000), 6) << "no second sale beside the kept one";
    restart(sim);
    EXPECT_EQ(poll(), stage.found) << "still open after a second restart";

    ASSERT_EQ(simCall("cancel_sale", 5000), 0);
    EXPECT_TRUE(stateFile(sim)["sale"].is_null());
    restart(sim);
    EXPECT_EQ(poll(), (States{1, 0}));
    EXPECT_EQ(simCall("start_sale", 5000), 0);
  }
}

// The lines, the discount and the payment made before the restart are on
// the receipt printed after it.
TEST(SimOpenSale, AKeptSaleEndsWithEverythingAddedBeforeTheRestart) {
  SimulatorHarness sim;
  connect();
  ASSERT_EQ(simCall("set_cashier_name", 3000, "Ayse"), 0);
  ASSERT_EQ(simCall("start_sale", 5000), 0);
  ASSERT_EQ(addLine("EKMEK", 1250, 1), 0);
  ASSERT_EQ(addLine("DETERJAN", 8999, 2), 0);
  ASSERT_EQ(addSaleDiscount(249), 0);
  ASSERT_EQ(simCall("add_payment", 1, 5000), 0);

  restart(sim);
  ASSERT_EQ(addLine("KALEM", 1000, 3), 7) << "lines are closed once a payment is made";
  ASSERT_EQ(simCall("end_sale", 1), 0);
  EXPECT_EQ(poll(), (States{1, 0}));

  VelmoSaleReceipt receipt{};
  VelmoEcrSaleTotals totals{};
  ASSERT_EQ(simCall("receipt_data", 5000, &receipt, &totals), 0);
  EXPECT_EQ(receipt.ReceiptNo, 1u);
  EXPECT_EQ(totals.TotalAmount, 1250u + 8999u - 249u);
  EXPECT_EQ(totals.CashPaymentAmount, 1250u + 8999u - 249u);
  EXPECT_EQ(totals.ItemCount, 2u);
  const std::string printed = sim.printout();
  for (const char* text : {"KASIYER: Ayse", "EKMEK", "DETERJAN", "INDIRIM", "TOPLAM                           *100,00"}) {
    EXPECT_NE(printed.find(text), std::string::npos) << text << " in\n" << printed;
  }
  EXPECT_TRUE(stateFile(sim)["sale"].is_null());
  EXPECT_EQ(stateFile(sim)["receipt_no"], 1);
}

// The card terminal does not start again: polls made before the restart count.
TEST(SimOpenSale, CardProgressSurvivesTheRestart) {
  SimulatorHarness sim;
  sim.writeScenario({{"card", {{"polls", 3}, {"outcome", "approved"}}}});
  connect();
  ASSERT_EQ(simCall("start_sale", 5000), 0);
  ASSERT_EQ(addLine("EKMEK", 1250, 1), 0);
  ASSERT_EQ(simCall("end_sale", 0), 0);
  EXPECT_EQ(poll(), (States{5, 6}));
  EXPECT_EQ(poll(), (States{5, 6}));

  restart(sim);
  EXPECT_EQ(poll(), (States{5, 6}));
  EXPECT_EQ(poll(), (States{1, 0})) << "the fourth poll in all ends the card step";
  EXPECT_NE(sim.printout().find("KREDI KARTI                       *12,50"), std::string::npos) << sim.printout();
}

// The card terminal's refusals are kept as well: a declined card leaves
// 5/2, a cancelled one 13/2, both until cancel_sale.
TEST(SimOpenSale, CardRefusalsAreKept) {
  const std::pair<const char*, States> outcomes[] = {{"declined", {5, 2}}, {"cancelled", {13, 2}}};
  for (const auto& [outcome, found] : outcomes) {
    SCOPED_TRACE(outcome);
    SimulatorHarness sim;
    sim.writeScenario({{"card", {{"polls", 0}, {"outcome", outcome}}}});
    connect();
    ASSERT_EQ(simCall("start_sale", 5000), 0);
    ASSERT_EQ(addLine("EKMEK", 1250, 1), 0);
    ASSERT_EQ(simCall("end_sale", 0), 0);
    EXPECT_EQ(poll(), found);

    restart(sim);
    EXPECT_EQ(poll(), found);
    ASSERT_EQ(simCall("cancel_sale", 5000), 0);
    EXPECT_EQ(poll(), (States{1, 0}));
    EXPECT_NE(sim.printout().find("FIS IPTAL"), std::string::npos);
  }
}

// A scenario that starts the register with its own ECR state does not wipe
// a kept sale: the register was found that way.
TEST(SimOpenSale, AKeptSaleOutranksTheScenariosStartingState) {
  SimulatorHarness sim;
  connect();
  ASSERT_EQ(simCall("start_sale", 5000), 0);
  ASSERT_EQ(addLine("EKMEK", 1250, 1), 0);

  sim.writeScenario({{"ecr_state", 9}});
  restart(sim);
  EXPECT_EQ(poll(), (States{5, 3}));
}

// Every save is a new file moved over the old one: a second name for the
// old file keeps the old text, and no staging file is left behind.
TEST(SimOpenSale, TheStateFileIsReplacedNeverRewrittenInPlace) {
  SimulatorHarness sim;
  connect();
  ASSERT_EQ(simCall("start_sale", 5000), 0);
  ASSERT_TRUE(std::filesystem::exists(sim.statePath()));
  std::filesystem::path second = sim.folder() / "state-second-name.json";
  std::error_code linked;
  std::filesystem::create_hard_link(sim.statePath(), second, linked);
  if (linked) GTEST_SKIP() << "no hard links here: " << linked.message();

  ASSERT_EQ(addLine("EKMEK", 1250, 1), 0);
  std::ifstream in(second, std::ios::binary);
  json old = json::parse(in);
  EXPECT_TRUE(old["sale"]["lines"].empty()) << "the old file was written over";
  EXPECT_EQ(stateFile(sim)["sale"]["lines"].size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(sim.folder() / "state.json.new"));
}

// Calls that change nothing leave the file alone.
// A process killed between recording a print in the state file and
// appending it to the printout: the next process finishes the print, once,
// however much of it reached the paper.
TEST(SimOpenSale, APrintCutShortByAKillIsFinishedByTheNextProcessOnce) {
  struct Row {
    const char* story;
    std::function<std::string(const std::string&)> paperAtTheKill;
  };
  const Row rows[] = {
      {"nothing printed yet", [](const std::string&) { return std::string(); }},
      {"half printed", [](const std::string& whole) { return whole.substr(0, whole.size() / 2); }},
      {"all printed", [](const std::string& whole) { return whole; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.story);
    SimulatorHarness sim;
    connect();
    ASSERT_EQ(simCall("start_sale", 5000), 0);
    ASSERT_EQ(addLine("EKMEK", 1250, 1), 0);
    ASSERT_EQ(simCall("end_sale", 1), 0);
    const std::string whole = sim.printout();
    ASSERT_NE(whole.find("URUN ADEDI"), std::string::npos);
    json kept = stateFile(sim);
    EXPECT_FALSE(kept.contains("printing")) << "cleared once printed";

    kept["printing"] = {{"offset", 0}, {"text", whole}};
    std::ofstream(sim.statePath(), std::ios::binary | std::ios::trunc) << kept.dump();
    std::ofstream(sim.printoutPath(), std::ios::binary | std::ios::trunc) << row.paperAtTheKill(whole);

    restart(sim);
    EXPECT_EQ(sim.printout(), whole);
    EXPECT_FALSE(stateFile(sim).contains("printing"));
    EXPECT_EQ(stateFile(sim)["receipt_no"], 1);
  }
}

TEST(SimOpenSale, CallsThatChangeNothingDoNotWrite) {
  SimulatorHarness sim;
  connect();
  ASSERT_EQ(simCall("start_sale", 5000), 0);
  ASSERT_TRUE(std::filesystem::exists(sim.statePath()));
  std::filesystem::remove(sim.statePath());
  poll();
  std::uint32_t number = 0;
  simCall("current_slip_no", 2000, &number);
  EXPECT_FALSE(std::filesystem::exists(sim.statePath()));
  ASSERT_EQ(addLine("EKMEK", 1250, 1), 0);
  EXPECT_TRUE(std::filesystem::exists(sim.statePath()));
}

}  // namespace
}  // namespace velmo::test::sim_open_sale

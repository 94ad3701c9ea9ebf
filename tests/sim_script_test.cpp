// The simulator's files: scripted answers, scenario reloads and errors,
// counters kept across restarts, the version text.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "driver/records.h"
#include "platform/environment.h"
#include "support/sim_calls.h"
#include "support/simulator_harness.h"

namespace velmo::test {
namespace {

using nlohmann::json;

std::int32_t initialize() { return simCall("initialize", 7, "VLM000000001", "127.0.0.1", 59000, 3000); }

// Results come in the order of the calls, scripted and unscripted alike, because the journal
// records both.
std::vector<int> results(const SimulatorHarness& sim, const std::string& proc) {
  std::vector<int> seen;
  for (const auto& line : sim.journalOf(proc)) seen.push_back(line["result"].get<int>());
  return seen;
}

// Each procedure has its own list of steps, used from the front. A step serves "repeat" calls, or
// one when that is not given, and once the list is used up the register answers.
TEST(SimScript, StepsAreConsumedPerProcedure) {
  struct Case {
    const char* name;
    json steps;
    std::vector<int> results;  // of four calls of initialize
    // The error detail journalled with each call. It outlasts a later success: after the step with
    // 520, the two calls that return 0 still show 520.
    std::vector<int> details;
  };
  const Case cases[] = {
      {"repeat then the register", json::array({{{"result", 2}, {"detail", 512}, {"repeat", 3}}}), {2, 2, 2, 0},
       {512, 512, 512, 512}},
      {"{} lets the register answer", json::array({json::object(), {{"result", 17}}}), {0, 17, 0, 0}, {0, 0, 0, 0}},
      {"delay alone is no answer", json::array({{{"delay_ms", 1}}, {{"result", 10}, {"detail", 520}}}),
       {0, 10, 0, 0}, {0, 520, 520, 520}},
      {"repeat 0 serves no call", json::array({{{"result", 2}, {"repeat", 0}}, {{"result", 13}}}), {13, 0, 0, 0},
       {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorHarness sim;
    sim.writeScenario({{"script", {{"initialize", c.steps}}}});
    std::vector<int> details;
    for (int i = 0; i < 4; ++i) {
      // The result is not used here; it is read back from the journal together with the detail, so
      // both checks look at the same entries.
      initialize();
      details.push_back(sim.journal().back()["detail"].get<int>());
    }
    EXPECT_EQ(results(sim, "initialize"), c.results);
    EXPECT_EQ(details, c.details);
  }
}

TEST(SimScript, ScriptedFailureLeavesTheRegisterAlone) {
  SimulatorHarness sim;
  // An empty step passes its call on to the register. So the first line is really added and the
  // second gets 9, while the first start_sale is only answered and the second one opens the sale.
  sim.writeScenario({{"script", {{"add_sale_item", json::array({json::object(), {{"result", 9}}})},
                                 {"start_sale", json::array({{{"result", 0}}, json::object()})}}}});
  ASSERT_EQ(initialize(), 0);
  EXPECT_EQ(simCall("start_sale", 5000), 0) << "answered by the script";
  std::int32_t ecrState = 0, saleState = 0;
  ASSERT_EQ(simCall("ecr_sale_state", 1000, &ecrState, &saleState), 0);
  EXPECT_EQ(ecrState, 1) << "a scripted answer opens no sale";
  ASSERT_EQ(simCall("start_sale", 5000), 0);

  VelmoEcrSaleItem item{};
  item.UnitPrice = 500;
  item.Multiplier = 1000;
  item.Section = 2;
  VelmoEcrSaleTotals totals{};
  EXPECT_EQ(simCall("add_sale_item", 10000, &item, &totals), 0);
  EXPECT_EQ(totals.TotalAmount, 500u);
  // The totals are cleared first, so that the zero checked after the refused call shows that
  // nothing was written to them.
  totals = VelmoEcrSaleTotals{};
  EXPECT_EQ(simCall("add_sale_item", 10000, &item, &totals), 9) << "paper out on the second line";
  EXPECT_EQ(totals.TotalAmount, 0u);
  EXPECT_EQ(simCall("error_detail"), 0);
  EXPECT_EQ(simCall("add_sale_item", 10000, &item, &totals), 0);
  // Two accepted lines of 500 make 1000; had the refused one been added too, the total would be
  // 1500.
  EXPECT_EQ(totals.TotalAmount, 1000u) << "the refused line never reached the register";
}

TEST(SimScript, OutputsFillTheCallersHolders) {
  SimulatorHarness sim;
  sim.writeScenario({{"script",
                      {{"ecr_sale_state", json::array({{{"out", {{"ecr_state", 5}, {"sale_state", 6}}}, {"repeat", 2}},
                                                       {{"out", {{"ecr_state", 5}, {"sale_state", 15}}}}})},
                       {"active_device", json::array({{{"out", {{"serial", "ABCDEFGHIJKLMNOP"}}}}})},
                       {"current_z", json::array({{{"out", {{"z_no", 42}}}, {"result", 4}}})},
                       {"receipt_data", json::array({{{"out", {{"receipt_no", 12}, {"eru_no", 7}, {"total_amount", 990}}}}})},
                       {"vat_data_of_sale",
                        json::array({{{"out", {{"vat", {{{"rate", 2000}, {"vat_amount", 165}, {"amount", 990}}}}}}}})},
                       {"ecr_key_blocking_status", json::array({{{"out", {{"blocked", 2}}}}})}}}});
  // Scripted outputs need no link.
  std::vector<std::pair<std::int32_t, std::int32_t>> states;
  // The first step serves two calls because of its repeat, and the third call moves on to the step
  // with 15.
  for (int i = 0; i < 3; ++i) {
    std::int32_t ecrState = 0, saleState = 0;
    ASSERT_EQ(simCall("ecr_sale_state", 1000, &ecrState, &saleState), 0);
    states.emplace_back(ecrState, saleState);
  }
  EXPECT_EQ(states, (std::vector<std::pair<std::int32_t, std::int32_t>>{{5, 6}, {5, 6}, {5, 15}}));

  // The holder has one byte more than the register writes. That byte stays zero, which lets
  // std::string read the 13 characters left of the 16 scripted.
  char serial[14] = {};
  ASSERT_EQ(simCall("active_device", serial), 0);
  EXPECT_EQ(std::string(serial), "ABCDEFGHIJKLM") << "13 bytes, no room for the zero";

  std::uint32_t z = 0;
  // The step gives both a result and an output, and the failing result does not hold back the
  // number.
  EXPECT_EQ(simCall("current_z", 2000, &z), 4);
  EXPECT_EQ(z, 42u) << "outputs are written with any result";

  VelmoSaleReceipt receipt{};
  VelmoEcrSaleTotals totals{};
  ASSERT_EQ(simCall("receipt_data", 5000, &receipt, &totals), 0);
  EXPECT_EQ(receipt.ReceiptNo, 12u);
  EXPECT_EQ(receipt.EruNo, 7u);
  EXPECT_EQ(totals.TotalAmount, 990u);

  VelmoEcrVatData vat{};
  ASSERT_EQ(simCall("vat_data_of_sale", 3000, &vat), 0);
  EXPECT_EQ(vat.VatRates[0], 2000u);
  EXPECT_EQ(vat.VatAmounts[0], 165u);
  EXPECT_EQ(vat.Amounts[0], 990u);

  std::uint32_t blocked = 0;
  ASSERT_EQ(simCall("ecr_key_blocking_status", 2000, &blocked), 0);
  EXPECT_EQ(blocked, 2u);
}

TEST(SimScript, ChangedScenarioRestartsTheSteps) {
  SimulatorHarness sim;
  // The single step serves one call, so a second 8 can only come from the steps having been
  // started over.
  const json scenario = {{"script", {{"login", json::array({{{"result", 8}}})}}}};
  sim.writeScenario(scenario);
  EXPECT_EQ(simCall("login", 5000), 8);
  EXPECT_EQ(simCall("login", 5000), 2) << "script used up; the register is not connected";
  EXPECT_EQ(simCall("login", 5000), 2) << "an unchanged file is not read again";
  // Writing the file again is enough to reload it, even with identical contents; the register
  // itself stays unconnected throughout.
  sim.writeScenario(scenario);
  EXPECT_EQ(simCall("login", 5000), 8) << "the same text in a new file starts over";
  EXPECT_TRUE(sim.journalOf("scenario_error").empty());
}

TEST(SimScript, UnusableScenarioKeepsThePreviousOne) {
  // The first text is not valid JSON. The others parse but have the wrong shape: a list at the
  // top, a text for dial_in, an unknown card outcome, and a step that is not an object. All must
  // be turned down whole.
  const char* const broken[] = {"{\"serial\": ", "[1, 2]", "{\"dial_in\": \"yes\"}",
                                "{\"card\": {\"outcome\": \"maybe\"}}", "{\"script\": {\"login\": [7]}}"};
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    SimulatorHarness sim;
    sim.writeScenario({{"serial", "OTHER0000001"}});
    EXPECT_EQ(simCall("initialize", 7, "OTHER0000001", "127.0.0.1", 59000, 3000), 0);
    sim.writeScenarioText(text);
    // The serial set by the first scenario is still accepted, so the unusable text has replaced
    // nothing.
    EXPECT_EQ(simCall("initialize", 7, "OTHER0000001", "127.0.0.1", 59000, 3000), 0);
    EXPECT_EQ(simCall("close_all"), 0);
    auto lines = sim.journal();
    // The four entries are initialize, scenario_error, initialize and close_all. The error is
    // noted before the call that came upon it and takes a sequence number of its own, hence 2.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1]["proc"], "scenario_error");
    EXPECT_EQ(lines[1]["seq"], 2);
    EXPECT_NE(lines[1]["args"]["path"].get<std::string>().find("scenario.json"), std::string::npos);
    EXPECT_FALSE(lines[1]["args"]["message"].get<std::string>().empty());
    EXPECT_EQ(lines[2]["proc"], "initialize");
    EXPECT_EQ(lines[3]["proc"], "close_all") << "one entry per version of the file";
  }
}

TEST(SimScript, MissingScenarioFileIsReportedOnce) {
  SimulatorHarness sim;
  std::filesystem::remove(sim.scenarioPath());
  simCall("close_all");
  simCall("close_all");
  // The missing file is noted ahead of the first call, which is still carried out; the second call
  // adds no further error.
  EXPECT_EQ(sim.procs(), (std::vector<std::string>{"scenario_error", "close_all", "close_all"}));
}

TEST(SimScript, CountersSurviveARestartThroughTheStateFile) {
  SimulatorHarness sim;
  ASSERT_EQ(initialize(), 0);
  VelmoEcrSaleItem item{};
  item.UnitPrice = 1500;
  item.Multiplier = 1000;
  item.Section = 1;
  VelmoEcrSaleTotals totals{};
  // Two cash sales of 15.00 give slip number 2 and a day's total of 30.00, the amount looked for
  // on the Z report after the restart.
  for (int sale = 0; sale < 2; ++sale) {
    ASSERT_EQ(simCall("start_sale", 5000), 0);
    ASSERT_EQ(simCall("add_sale_item", 10000, &item, &totals), 0);
    ASSERT_EQ(simCall("end_sale", 1), 0);
  }
  ASSERT_TRUE(std::filesystem::exists(sim.statePath()));

  sim.reset();  // as if the process had started again
  ASSERT_EQ(initialize(), 0);
  std::uint32_t slip = 0, z = 0;
  ASSERT_EQ(simCall("current_slip_no", 2000, &slip), 0);
  ASSERT_EQ(simCall("current_z", 2000, &z), 0);
  EXPECT_EQ(slip, 2u);
  EXPECT_EQ(z, 1u);
  ASSERT_EQ(simCall("z_report"), 0);
  EXPECT_NE(sim.printout().find("*30,00"), std::string::npos) << "the day survived the restart too";

  sim.reset();
  std::filesystem::path elsewhere = sim.folder() / "fresh-state.json";
  // The new path is set between the reset and the next call, so the register starts from a file
  // that is not there. The Z report has just moved the old state on to Z number 2, so reading 1
  // shows that the old file was not used.
  platform::setEnv("VELMOSIM_STATE", elsewhere.string());
  ASSERT_EQ(initialize(), 0);
  ASSERT_EQ(simCall("current_z", 2000, &z), 0);
  EXPECT_EQ(z, 1u) << "a state file that does not exist yet starts from the defaults";
}

TEST(SimScript, VersionTextOrNullAddress) {
  SimulatorHarness sim;
  // The function is looked up by its exported name and called directly, because it returns a text
  // address instead of a result code. The pointer type given here must match the exported
  // function.
  auto version = SimulatorHarness::procedure<const char* (*)()>("velmoext_version");
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version(), "VelmoExt Simulator");
  // The text is taken from the scenario at each call, so a rewritten file shows up in the next
  // answer without a connection or a reset.
  sim.writeScenario({{"version", "ZEL4 2.0.1"}});
  EXPECT_STREQ(version(), "ZEL4 2.0.1");
  sim.writeScenario({{"version", nullptr}});
  EXPECT_EQ(version(), nullptr);
  auto lines = sim.journalOf("version");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1]["result"], "ZEL4 2.0.1");
  // A null version reaches the caller as a null pointer and the journal as JSON null, not as an
  // empty text.
  EXPECT_TRUE(lines[2]["result"].is_null());
}

}  // namespace
}  // namespace velmo::test

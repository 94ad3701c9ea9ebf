// /api/diag against the simulated register: the four connection strategies,
// the probes after each, and the shape of the indented reply.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/services_fixture.h"

namespace velmo::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class DiagnosticsTest : public ServicesTest {
 protected:
  // EXPECT is used because a fatal assertion cannot return from a function that yields a value. A
  // wrong status is recorded and the reply is still handed back.
  Reply diag() {
    Reply reply = call("/api/diag", "GET");
    EXPECT_EQ(reply.status, 200);
    return reply;
  }

  // ordered_json keeps keys as they stood in the reply text; a plain json object would sort them
  // and hide a wrong order.
  static std::vector<std::string> keys(const nlohmann::ordered_json& object) {
    std::vector<std::string> names;
    for (const auto& [key, value] : object.items()) names.push_back(key);
    return names;
  }

  // Every object of the reply, at every level, lists its keys in order.
  static void expectSortedKeys(const nlohmann::ordered_json& value) {
    if (value.is_object()) {
      std::vector<std::string> names = keys(value);
      EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << value.dump();
    }
    // Structured covers arrays as well as objects, so the entries inside results are reached too;
    // plain values end the recursion.
    if (value.is_structured()) {
      for (const auto& child : value) expectSortedKeys(child);
    }
  }
};

// The keys of a probe in which each call succeeded, in sorted order. A failing call drops its key,
// in some cases for one ending in _err.
const std::vector<std::string> kProbeKeys = {"active_device", "ecr_datetime", "ecr_state", "label",
                                             "last_z",        "sale_limit",   "sale_state"};

TEST_F(DiagnosticsTest, WorkingRegisterGivesEveryStrategyAndItsProbe) {
  ASSERT_TRUE(store->SavePair(simPairing()).ok());
  Reply reply = diag();

  // This reply is indented by two spaces and has no final newline, unlike the one-line bodies of
  // the status routes.
  EXPECT_EQ(reply.body.substr(0, 4), "{\n  ");
  EXPECT_NE(reply.body.back(), '\n');
  EXPECT_EQ(keys(reply.json), (std::vector<std::string>{"loaded", "results", "version"}));
  EXPECT_EQ(reply.json["loaded"], true);
  EXPECT_EQ(reply.json["version"], ecr.Version());
  expectSortedKeys(reply.json);

  const nlohmann::ordered_json& results = reply.json["results"];
  // Four strategies each give an entry followed by its probe: strategy i sits at 2i and its probe
  // at 2i + 1, so double-init, at i = 2, has entries 4 and 5.
  ASSERT_EQ(results.size(), 8u);
  const char* strategies[] = {"immediate", "settled-2s", "double-init", "callback"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(strategies[i]);
    const auto& entry = results[2 * i];
    const auto& probe = results[2 * i + 1];
    EXPECT_EQ(entry["strategy"], strategies[i]);
    EXPECT_EQ(probe["label"], strategies[i]);
    EXPECT_EQ(keys(probe), kProbeKeys);
    EXPECT_EQ(probe["sale_state"], "ok");
    EXPECT_EQ(probe["ecr_state"], 1);
    EXPECT_EQ(probe["active_device"], kSimSerial);
  }
  EXPECT_EQ(results[0], (nlohmann::ordered_json{{"initialize", "OK"}, {"strategy", "immediate"}}));
  EXPECT_EQ(results[4], (nlohmann::ordered_json{{"init1", "OK"}, {"init2", "OK"}, {"strategy", "double-init"}}));
  EXPECT_EQ(results[6], (nlohmann::ordered_json{
                            {"callback_registered", true}, {"initialize", "OK"}, {"strategy", "callback"}}));

  // Five connections with the stored pairing unchanged, each after a close.
  auto inits = sim.journalOf("initialize");
  // One connection for each strategy and a second for double-init: 1 + 1 + 2 + 1 = 5.
  ASSERT_EQ(inits.size(), 5u);
  for (const auto& line : inits) {
    EXPECT_EQ(line["args"]["timeout_ms"], 5000);
    EXPECT_EQ(line["args"]["listen_addr"], "127.0.0.1");
    EXPECT_EQ(line["args"]["port"], 59000);
  }
  EXPECT_EQ(sim.journalOf("close_all").size(), 5u);
  EXPECT_EQ(sim.journalOf("sale_limit").back()["args"]["timeout_ms"], 2000);
  EXPECT_EQ(sim.journalOf("set_ecr_state_callback").size(), 1u);
  // The fake clock records both waits in the order they were asked for, so the run claims 2.5 s
  // without taking them.
  EXPECT_EQ(clock.sleeps(), (std::vector<Clock::duration>{seconds(2), milliseconds(500)}));
}

// The callback stays registered: the register keeps calling it after the run.
TEST_F(DiagnosticsTest, CallbackStaysRegisteredAfterTheRun) {
  ASSERT_TRUE(store->SavePair(simPairing()).ok());
  diag();
  // A sale is started and cancelled after the run to make the register change state while the
  // callback is still in place. The count below shows that neither call registers it again.
  EXPECT_EQ(ecr.StartSale(5000), VelmoNoError);
  EXPECT_EQ(ecr.CancelSale(5000), VelmoNoError);
  EXPECT_EQ(sim.journalOf("set_ecr_state_callback").size(), 1u);
}

TEST_F(DiagnosticsTest, RegisterThatNeverDialsInGivesFourFailedStrategies) {
  ASSERT_TRUE(store->SavePair(simPairing()).ok());
  sim.writeScenario({{"dial_in", false}});
  Reply reply = diag();

  const std::string failure = "VelmoConnectionError detail=SocketTimeout";
  // A strategy that cannot connect gets no probe, so there are four entries here and not eight.
  // Double-init still makes its second attempt after the first has failed, and shows both results.
  nlohmann::ordered_json expected = nlohmann::ordered_json::array({
      {{"initialize", failure}, {"strategy", "immediate"}},
      {{"initialize", failure}, {"strategy", "settled-2s"}},
      {{"init1", failure}, {"init2", failure}, {"strategy", "double-init"}},
      {{"initialize", failure}, {"strategy", "callback"}},
  });
  EXPECT_EQ(reply.json["results"], expected);
  EXPECT_TRUE(sim.journalOf("sale_limit").empty());
  // The callback is registered only once a connection stands, and the waits are skipped as well
  // when none does.
  EXPECT_TRUE(sim.journalOf("set_ecr_state_callback").empty());
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(DiagnosticsTest, DoubleInitWhoseFirstCallFailsStillProbes) {
  ASSERT_TRUE(store->SavePair(simPairing()).ok());
  // The first two connections succeed, the third fails.
  nlohmann::json steps = nlohmann::json::array(
      {nlohmann::json::object(), nlohmann::json::object(), {{"result", 2}, {"detail", 519}}});
  // The steps are used up in order: immediate takes the first, settled-2s the second, and the
  // first call of double-init gets the failure. Its second call and the callback strategy find no
  // step left and connect normally.
  sim.writeScenario({{"script", {{"initialize", steps}}}});
  Reply reply = diag();

  const auto& results = reply.json["results"];
  ASSERT_EQ(results.size(), 8u);
  EXPECT_EQ(results[4]["init1"], "VelmoConnectionError detail=ConnectionRefused");
  EXPECT_EQ(results[4]["init2"], "OK");
  // The probe follows because init2 succeeded; the failed init1 does not prevent it.
  EXPECT_EQ(results[5]["label"], "double-init");
}

TEST_F(DiagnosticsTest, FailingProbeCallsShowTheirErrorText) {
  pairQuickly();
  sim.writeScenario({{"script",
                      {{"sale_limit", {{{"result", 6}, {"detail", 517}}}},
                       {"last_z_datetime", {{{"result", 2}, {"detail", 512}}}},
                       {"ecr_state", {{{"result", 15}}}},
                       {"ecr_sale_state", {{{"result", 17}, {"detail", 520}}}},
                       {"active_device", {{{"result", 2}}}}}}});
  // Calling probe directly avoids the strategies, whose four probes would use up the single
  // scripted answers, and shows that the label is simply what the caller passes in.
  nlohmann::ordered_json probe = services->diagnostics.probe("manual");

  // Four failing calls swap their key for one ending in _err. A failing active_device leaves no
  // key at all, and ecr_datetime, which has no scripted fault, keeps its normal one.
  EXPECT_EQ(keys(probe), (std::vector<std::string>{"ecr_datetime", "ecr_state_err", "label", "last_z_err",
                                                   "sale_limit_err", "sale_state_err"}));
  EXPECT_EQ(probe["label"], "manual");
  EXPECT_EQ(probe["sale_limit_err"], "VelmoInvalidEcrStateError detail=SocketTimeout");
  EXPECT_EQ(probe["last_z_err"], "VelmoConnectionError detail=NotConnectedToDevice");
  EXPECT_TRUE(probe["ecr_datetime"].is_number_integer());
  // The step gives no detail, so the number 0 is printed in brackets, while details such as 517
  // and 512 are shown by name.
  EXPECT_EQ(probe["ecr_state_err"], "VelmoReportPrintingError detail=detail(0)");
  EXPECT_EQ(probe["sale_state_err"], "VelmoTsmConnectionError detail=OtherSocketError");
}

TEST_F(DiagnosticsTest, NothingStoredGivesOnlyTheLibraryFacts) {
  Reply reply = diag();
  // Without a record the reply has an error in place of results, but the library facts are still
  // there, so a loading problem can be told from a missing pairing.
  EXPECT_EQ(keys(reply.json), (std::vector<std::string>{"error", "loaded", "version"}));
  EXPECT_EQ(reply.json["error"], "no stored pairing — pair first");
  EXPECT_EQ(reply.json["loaded"], true);
  EXPECT_TRUE(sim.journalOf("initialize").empty());
}

TEST_F(DiagnosticsTest, OnlyGetIsServed) {
  // The pairing is stored so that the empty journal below is due to the refused method and not to
  // a missing record.
  ASSERT_TRUE(store->SavePair(simPairing()).ok());
  Reply reply = call("/api/diag", "POST");
  EXPECT_EQ(reply.status, 405);
  EXPECT_EQ(reply.body, "{\"error\":\"method not allowed\"}\n");
  EXPECT_TRUE(sim.journal().empty());
}

}  // namespace
}  // namespace velmo::testing

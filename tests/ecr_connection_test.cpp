/*
 * Checks how an ECR connection judges readiness, opens again after a loss and comes back at
 * startup, with a simulated register behind the driver. Tests store a pairing record, script the
 * answers of single driver procedures, run one connection call, then read the simulator's journal
 * to see which procedures ran and with what arguments. Waiting goes through a fake clock, so retry
 * timing is compared exactly and costs no real time. A scenario has to be written before the call
 * it is meant to steer, and steps left over from an earlier one would distort the next case.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/replies.h"
#include "ecr/connection.h"
#include "ecr/pairing.h"
#include "support/services_fixture.h"

namespace velmo {
namespace {

using nlohmann::json;
using testing::simPairing;
using std::chrono::milliseconds;
using std::chrono::seconds;

class ConnectionTest : public testing::ServicesTest {
 protected:
  // ASSERT_TRUE in a helper returns from the helper only, so callers that depend on the record
  // wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well. Saving again replaces what readiness
  // sees: a test can store an unpaired record first and a paired one later.
  void storePairing(const EcrPair& pair = simPairing()) { ASSERT_TRUE(store->SavePair(pair).ok()); }
};

// A library that cannot be loaded is one failure, told alike by the readiness
// check every register operation makes and by a pairing, each in its own
// record's keys.
TEST_F(ConnectionTest, AnUnloadableLibraryIsTheSameFailureForPairingAndForReadiness) {
  storePairing();
  // A file that is there but is no library: found, and refused by the loader.
  const std::filesystem::path path = dir / "velmoext.dll";
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // Load opens the path.
  std::ofstream(path) << "not a library";
  VelmoExt absent(path.string());
  // The loader's wording depends on the platform, so it is fetched here and built into both
  // expected records instead of being spelled out.
  const std::string why = absent.Load().message();
  ASSERT_FALSE(why.empty());

  SaleLock saleLock;
  Pairing pairing(absent, *store, saleLock, clock, PairingSettings{});
  EcrConnection connection(absent, pairing, clock);
  std::optional<ClientFailure> notReady = connection.ensureReady();
  ASSERT_TRUE(notReady.has_value());
  // ordered_json compares key order too. Readiness puts code before error and adds raw, while the
  // pairing record below puts error before code and has no raw.
  EXPECT_EQ(toJson(*notReady), (nlohmann::ordered_json{{"success", false},
                                                      {"code", "VZ4_DLL"},
                                                      {"error", "velmoext.dll yüklenemedi: " + why},
                                                      {"raw", why}}));

  EXPECT_EQ(toJson(pairing.pair({0, "T40012345678", "", 0})),
            (nlohmann::ordered_json{
                {"success", false}, {"error", "velmoext.dll yüklenemedi: " + why}, {"code", "VZ4_DLL"}}));
  EXPECT_TRUE(sim.journal().empty());
}

TEST_F(ConnectionTest, ReadyOnlyWithAPairingMarkedPaired) {
  auto missing = services->connection.ensureReady();
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(toJson(*missing).dump(),
            R"j({"success":false,"code":"VZ4_NOT_PAIRED","error":"Cihaz eşleştirilmemiş — dozaradi4.exe ile )j"
            R"j(eşleştirin (ECR: Servis > 0.Diğer > 3.Harici Uygulamalar > 1.Uygulama Eşle)","raw":"not paired"})j");

  EcrPair unpaired = simPairing();
  // A stored record alone is not enough for readiness: with the mark cleared the answer is the
  // same VZ4_NOT_PAIRED code as with no record.
  unpaired.Paired = false;
  ASSERT_NO_FATAL_FAILURE(storePairing(unpaired));
  auto notPaired = services->connection.ensureReady();
  ASSERT_TRUE(notPaired.has_value());
  EXPECT_EQ(notPaired->Code, "VZ4_NOT_PAIRED");

  ASSERT_NO_FATAL_FAILURE(storePairing());
  EXPECT_FALSE(services->connection.ensureReady().has_value());
  EXPECT_TRUE(sim.journal().empty()) << "the readiness check never talks to the register";
}

TEST_F(ConnectionTest, ReinitializeRetriesWhileTheRegisterHasNotDialledIn) {
  struct Case {
    const char* story;
    json initializeSteps;
    VelmoExtError want;
    size_t attempts;
    std::vector<Clock::duration> sleeps;
    bool attemptsLogged;
  };
  // The second row traces the retry loop: the first step repeats twice, the next answers once, and
  // with the script used up the fourth attempt succeeds. Each refusal costs a 300 ms wait and the
  // success a final 1500 ms. A pairing error ends the loop at once, with neither kind of wait.
  const std::vector<Case> cases = {
      {"at once", json::array(), VelmoNoError, 1, {milliseconds(1500)}, false},
      {"after three refusals",
       {{{"result", 2}, {"detail", 512}, {"repeat", 2}}, {{"result", 17}, {"detail", 517}}},
       VelmoNoError,
       4,
       {milliseconds(300), milliseconds(300), milliseconds(300), milliseconds(1500)},
       true},
      {"a pairing error is final", {{{"result", 10}}}, DozarAdi4PairingError, 1, {}, false},
  };
  ASSERT_NO_FATAL_FAILURE(storePairing());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.story);
    testing::LogCapture caseLog;
    // A clock and connection of their own give each case an empty list of sleeps; with a shared
    // clock the waits of earlier rows would be compared too.
    testing::FakeClock caseClock;
    EcrConnection caseConnection(ecr, services->pairing, caseClock);
    sim.writeScenario({{"script", {{"initialize", c.initializeSteps}}}});
    sim.reset();
    // Attempts are counted as a difference from here, so initialize entries already in the journal
    // do not matter.
    const size_t before = sim.journalOf("initialize").size();

    EXPECT_EQ(caseConnection.reinitialize(), c.want);

    auto inits = sim.journalOf("initialize");
    EXPECT_EQ(inits.size() - before, c.attempts);
    EXPECT_EQ(inits.back()["args"]["timeout_ms"], 3000);
    EXPECT_EQ(caseClock.sleeps(), c.sleeps);
    // The text names four attempts, so just the row with three refusals can produce it.
    EXPECT_EQ(caseLog.contains("[RECONNECT] ECR reconnected after 4 attempt(s)"), c.attemptsLogged);
  }
}

TEST_F(ConnectionTest, ReinitializeGivesUpAfterTwentySeconds) {
  ASSERT_NO_FATAL_FAILURE(storePairing());
  sim.writeScenario({{"dial_in", false}});

  EXPECT_EQ(services->connection.reinitialize(), VelmoConnectionError);

  // Attempts at 0, 0.3, ... 19.8 s; the deadline is only looked at before one.
  auto inits = sim.journalOf("initialize");
  // Sixty-six waits of 0.3 s lead to the attempt at 19.8 s, the sixty-seventh. The wait after it
  // brings the clock to 20.1 s, past the limit, which is why the elapsed time below lies between
  // 20 and 21 s.
  EXPECT_EQ(inits.size(), 67u);
  EXPECT_GE(clock.elapsed(), seconds(20));
  EXPECT_LT(clock.elapsed(), seconds(21));
  // The old connection is closed before the first attempt, not only after the attempts have
  // failed.
  EXPECT_EQ(sim.procs().front(), "close_all");
  EXPECT_FALSE(log.contains("[RECONNECT]"));
}

TEST_F(ConnectionTest, ReinitializeUsesTheStoredPairingAndDetectsAnUnsetAddress) {
  EXPECT_EQ(services->connection.reinitialize(), VelmoNotInitializedError);
  EXPECT_TRUE(sim.journal().empty()) << "nothing stored: the driver is not called";

  // Only presence counts here, not the paired mark.
  EcrPair pair = simPairing();
  pair.ListenAddr = "0.0.0.0";
  pair.ListenPort = 59123;
  pair.ApplicationNo = 3;
  pair.Paired = false;
  ASSERT_NO_FATAL_FAILURE(storePairing(pair));

  EXPECT_EQ(services->connection.reinitialize(), VelmoNoError);

  auto inits = sim.journalOf("initialize");
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0]["args"]["listen_addr"], detectPCIP());
  EXPECT_EQ(inits[0]["args"]["port"], 59123);
  EXPECT_EQ(inits[0]["args"]["application_no"], 3);
  EXPECT_EQ(inits[0]["args"]["serial"], "VLM000000001");
  EXPECT_EQ(testing::readPair(*store).pair->ListenAddr, "0.0.0.0") << "the stored record is not rewritten";
}

TEST_F(ConnectionTest, ReconnectChecksAndLogsTheRegister) {
  // With nothing stored, the driver-style error from reinitialize comes back as a client failure:
  // errno 1, marked retryable, its name used as raw text.
  auto nothing = services->connection.reconnect();
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(toJson(*nothing).dump(),
            R"({"success":false,"code":"VZ4_CONNECTION","errno":1,"retryable":true,)"
            R"("error":"ECR bağlantısı kurulamadı: VelmoNotInitializedError","raw":"VelmoNotInitializedError"})");

  ASSERT_NO_FATAL_FAILURE(storePairing());
  EXPECT_FALSE(services->connection.reconnect().has_value());
  EXPECT_TRUE(log.contains("[RECONNECT] active device: VLM000000001"));
  EXPECT_TRUE(log.contains("[RECONNECT] ECR usable: state=1 saleState=0"));
  // The journal is not reset between the two reconnect calls, so this list covers both. The order
  // matters: closing precedes initialize, and the two checks of the register come after it.
  EXPECT_EQ(sim.procs(),
            (std::vector<std::string>{"close_all", "close_all", "close_all", "initialize", "active_device",
                                      "ecr_sale_state"}));
  EXPECT_EQ(sim.journalOf("ecr_sale_state").back()["args"]["timeout_ms"], 2000);
}

TEST_F(ConnectionTest, ReconnectSucceedsEvenWhenTheRegisterMisbehavesAfterwards) {
  ASSERT_NO_FATAL_FAILURE(storePairing());
  // No step is scripted for initialize, so the connection itself is accepted and the faults hit
  // just the two checks that follow. They end up as warnings in the log and must not turn the
  // result into a failure.
  sim.writeScenario({{"script",
                      {{"active_device", {{{"result", 2}, {"detail", 512}}}},
                       {"ecr_sale_state", {{{"result", 2}, {"detail", 515}}}}}}});

  EXPECT_FALSE(services->connection.reconnect().has_value());

  EXPECT_TRUE(log.contains("[RECONNECT] WARNING: connection accepted but ActiveDevice failed: VelmoConnectionError "
                           "(detail=512 NotConnectedToDevice)"));
  EXPECT_TRUE(log.contains("[RECONNECT] WARNING: connection drops immediately — EcrSaleState: VelmoConnectionError "
                           "(detail=515 RemoteHostClosed). The app is PAIRED but NOT ACTIVATED"));
}

TEST_F(ConnectionTest, StartupRestoresAStoredPairing) {
  struct Case {
    const char* story;
    json scenario;
    bool paired;
    std::vector<std::string> lines;
  };
  // The last row differs from reinitialize, which needs only a record: startup also wants the
  // paired mark and logs nothing without it.
  const std::vector<Case> cases = {
      {"restored",
       json::object(),
       true,
       {"[STARTUP] ECR connection restored for VLM000000001", "[STARTUP] ECR usable: state=1 saleState=0"}},
      {"register not dialling in",
       {{"dial_in", false}},
       true,
       {"[STARTUP] ECR not connected at startup (VelmoConnectionError) — will reconnect on sale, or run /api/pair"}},
      {"connection dropped at once",
       {{"script", {{"ecr_sale_state", {{{"result", 2}, {"detail", 515}}}}}}},
       true,
       {"[STARTUP] ECR connection restored for VLM000000001",
        "[STARTUP] WARNING: connection drops immediately: VelmoConnectionError (detail=515 RemoteHostClosed). The app "
        "is PAIRED but NOT ACTIVATED: on the ECR open Servis > Diğer > Harici Uygulamalar > 'Etkinleştirme' and "
        "activate the app (eşleme alone is NOT enough)."}},
      {"a record not marked paired is left alone", json::object(), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.story);
    testing::LogCapture caseLog;
    EcrPair pair = simPairing();
    pair.Paired = c.paired;
    ASSERT_NO_FATAL_FAILURE(storePairing(pair));
    // Writing the scenario for every row, even an empty object, clears the faults of the row
    // before.
    sim.writeScenario(c.scenario);
    sim.reset();

    services->connection.restoreStoredPairing();

    // Only startup lines are compared, but those exactly and in order, so an extra or missing one
    // fails the row.
    std::vector<std::string> startup;
    for (const auto& line : caseLog.messages()) {
      if (line.starts_with("[STARTUP]")) startup.push_back(line);
    }
    EXPECT_EQ(startup, c.lines);
  }
}

TEST_F(ConnectionTest, StartupWithNothingStoredDoesNothing) {
  // The fixture's capture also holds the "[DLL] loaded" line when this test
  // is the first of its process to use the library.
  testing::LogCapture startupLog;
  services->connection.restoreStoredPairing();
  EXPECT_TRUE(sim.journal().empty());
  EXPECT_TRUE(startupLog.messages().empty());
}

}  // namespace
}  // namespace velmo

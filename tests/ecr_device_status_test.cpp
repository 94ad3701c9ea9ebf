// The status routes and the X and Z reports, against the simulated register.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/services_fixture.h"

namespace velmo::testing {
namespace {


class DeviceStatusTest : public ServicesTest {};

// A missing pairing is no error for this route: it answers 200 with placeholder values and leaves
// the register alone.
TEST_F(DeviceStatusTest, EchoWithoutPairingAsksNothing) {
  Reply echo = call("/api/echo", "GET");
  EXPECT_EQ(echo.status, 200);
  EXPECT_EQ(echo.body, "{\"connected\":false,\"status\":\"unknown\",\"z_no\":0}\n");
  EXPECT_TRUE(sim.journal().empty());
}

TEST_F(DeviceStatusTest, EchoReportsTheRegisterStateAndZNumber) {
  pairQuickly();
  sim.writeScenario({{"script", {{"current_z", {{{"out", {{"z_no", 42}}}}}}}}});
  Reply echo = call("/api/echo", "GET");
  EXPECT_EQ(echo.status, 200);
  EXPECT_EQ(echo.body, "{\"connected\":true,\"status\":\"1\",\"z_no\":42}\n");
  EXPECT_EQ(sim.journalOf("ecr_sale_state").back()["args"]["timeout_ms"], 1000);
  EXPECT_EQ(sim.journalOf("current_z").back()["args"]["timeout_ms"], 2000);
}

TEST_F(DeviceStatusTest, EchoClassifiesAFailingStateProbe) {
  pairQuickly();
  struct Case {
    int result;
    const char* status;
  };
  // Results 2 and 17 read as a lost connection, the other two as unknown. In all four rows
  // connected stays true, so a client has to read status to learn that the register did not
  // answer.
  const Case cases[] = {{2, "disconnected"}, {17, "disconnected"}, {6, "unknown"}, {1, "unknown"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    // The Z step writes 7 into its output but also fails with 2, so the reply must show 0 and not
    // the number the failed call left behind.
    sim.writeScenario({{"script",
                        {{"ecr_sale_state", {{{"result", c.result}}}},
                         {"current_z", {{{"result", 2}, {"out", {{"z_no", 7}}}}}}}}});
    Reply echo = call("/api/echo", "GET");
    EXPECT_EQ(echo.json["connected"], true);
    EXPECT_EQ(echo.json["status"], c.status);
    EXPECT_EQ(echo.json["z_no"], 0);
  }
}

TEST_F(DeviceStatusTest, StateShowsStatesKeypadAndResult) {
  pairQuickly();
  // Blocking the keys directly on the driver makes key_blocked true below, a value that cannot be
  // mistaken for a default.
  ASSERT_EQ(ecr.BlockEcrKeys(), VelmoNoError);
  Reply state = call("/api/state", "GET");
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.body, "{\"ecr_state\":1,\"error\":0,\"key_blocked\":true,\"sale_state\":0}\n");

  // A failing probe passes its holders through as the driver left them; a
  // failing blocking status reads as not blocked.
  sim.writeScenario({{"script",
                      {{"ecr_sale_state", {{{"result", 6}, {"out", {{"ecr_state", 9}, {"sale_state", 3}}}}}},
                       {"ecr_key_blocking_status", {{{"result", 2}, {"out", {{"blocked", 1}}}}}}}}});
  state = call("/api/state", "GET");
  EXPECT_EQ(state.body, "{\"ecr_state\":9,\"error\":6,\"key_blocked\":false,\"sale_state\":3}\n");

  // With the link closed and the scripted faults removed, error 2 is the simulator's own answer
  // for a missing connection, and the states come out as zero.
  ecr.CloseAll();
  sim.writeScenario(nlohmann::json::object());
  state = call("/api/state", "GET");
  EXPECT_EQ(state.body, "{\"ecr_state\":0,\"error\":2,\"key_blocked\":false,\"sale_state\":0}\n");
}

TEST_F(DeviceStatusTest, SectionsComeFromTheStoreNotTheRegister) {
  Reply none = call("/api/sections", "GET");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "{\"sections\":[]}\n");

  // Saving the record without connecting is enough for the sections to appear, which is why the
  // journal can still be empty at the end.
  ASSERT_TRUE(store->SavePair(simPairing()).ok());
  Reply stored = call("/api/sections", "GET");
  ASSERT_EQ(stored.json["sections"].size(), 3u);
  EXPECT_EQ(stored.json["sections"][1]["name"], "GENEL");
  EXPECT_EQ(stored.json["sections"][1]["rate"], 20);
  EXPECT_TRUE(sim.journal().empty());
}

TEST_F(DeviceStatusTest, PaperStatus) {
  // Not connected: the register answers 2, which reads as no paper.
  EXPECT_EQ(call("/api/paper-status", "GET").body, "{\"code\":\"OK\",\"paper\":false}\n");
  // Pairing also connects the register, so the same request now answers that there is paper.
  pairQuickly();
  EXPECT_EQ(call("/api/paper-status", "GET").body, "{\"code\":\"OK\",\"paper\":true}\n");
  EXPECT_EQ(sim.journalOf("check_printer_paper").back()["args"]["timeout_ms"], 3000);
  sim.writeScenario({{"paper", false}});
  EXPECT_EQ(call("/api/paper-status", "GET").body, "{\"code\":\"OK\",\"paper\":false}\n");
}

// The register's "no paper" is an answer; any other refusal is a failure the
// service hands on, which the route still answers as no paper.
TEST_F(DeviceStatusTest, PaperCheckTellsNoPaperFromARegisterThatCannotBeAsked) {
  pairQuickly();
  struct Case {
    int result;
    std::optional<bool> paper;  // none: the check failed
    const char* failure;
  };
  // Results 9 and 14 are both valid answers meaning no paper. Results 2 and 6 leave the question
  // open, so the service returns an unavailable status whose text names the procedure and the
  // error.
  const Case cases[] = {
      {0, true, ""},
      {9, false, ""},
      {14, false, ""},
      {2, std::nullopt, "check_printer_paper: VelmoConnectionError"},
      {6, std::nullopt, "check_printer_paper: VelmoInvalidEcrStateError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    sim.writeScenario({{"script", {{"check_printer_paper", {{{"result", c.result}}}}}}});
    Result<bool> paper = services->deviceStatus.paperPresent();
    // This has to stop the test on a mismatch, because the next lines dereference either the value
    // or the failure.
    ASSERT_EQ(paper.ok(), c.paper.has_value());
    if (c.paper) {
      EXPECT_EQ(*paper, *c.paper);
    } else {
      EXPECT_EQ(paper.status().code(), Status::Code::kUnavailable);
      EXPECT_EQ(paper.status().message(), c.failure);
    }
    // A step without a repeat count answers one call, and paperPresent has just used it. Without
    // writing it again, the route would get the simulator's normal answer.
    sim.writeScenario({{"script", {{"check_printer_paper", {{{"result", c.result}}}}}}});
    Reply reply = call("/api/paper-status", "GET");
    EXPECT_EQ(reply.status, 200);
    // The route folds the three outcomes into two: result 2 gives the same body as result 9, so a
    // client cannot tell a lost link from an empty printer.
    EXPECT_EQ(reply.body, c.result == 0 ? "{\"code\":\"OK\",\"paper\":true}\n" : "{\"code\":\"OK\",\"paper\":false}\n");
  }
}

TEST_F(DeviceStatusTest, ReportsPrintOnTheRegister) {
  pairQuickly();
  Reply x = call("/api/x-report", "POST");
  EXPECT_EQ(x.status, 200);
  EXPECT_EQ(x.body, "{\"report\":\"x-report\",\"success\":true}\n");
  EXPECT_NE(sim.printout().find("X RAPORU"), std::string::npos);
  // This must be checked before the Z report is requested, while only the X report has been
  // printed.
  EXPECT_EQ(sim.printout().find("Z RAPORU"), std::string::npos);

  Reply z = call("/api/z-report", "POST");
  EXPECT_EQ(z.status, 200);
  EXPECT_EQ(z.body, "{\"report\":\"z-report\",\"success\":true}\n");
  EXPECT_NE(sim.printout().find("Z RAPORU"), std::string::npos);
}

// Covers two failures of the same kind of request: one the register reports while connected, and
// one caused by a closed link. Both answer 502 and retryable, but only the second carries a
// detail, which is added to the error text.
TEST_F(DeviceStatusTest, FailingReportAnswersTheClassifiedFailure) {
  pairQuickly();
  sim.writeScenario({{"paper", false}});
  Reply x = call("/api/x-report", "POST");
  EXPECT_EQ(x.status, 502);
  EXPECT_EQ(x.body,
            "{\"success\":false,\"code\":\"VZ4_NO_PAPER\",\"errno\":9,\"retryable\":true,"
            "\"error\":\"x-report: VelmoNoPrinterPaperError\",\"raw\":\"x-report: VelmoNoPrinterPaperError\"}\n");

  // A report does not reconnect: a lost link is reported with its detail.
  ecr.CloseAll();
  // Clears the paper fault, so the code expected next can come only from the closed link.
  sim.writeScenario(nlohmann::json::object());
  Reply z = call("/api/z-report", "POST");
  EXPECT_EQ(z.status, 502);
  EXPECT_EQ(z.json["code"], "VZ4_CONNECTION");
  EXPECT_EQ(z.json["errno"], 2);
  EXPECT_EQ(z.json["retryable"], true);
  EXPECT_EQ(z.json["error"], "z-report: VelmoConnectionError (detail=512 NotConnectedToDevice)");
  // The single initialize is the one made while pairing; a second would mean the report had tried
  // to reconnect.
  EXPECT_EQ(sim.journalOf("initialize").size(), 1u);
  EXPECT_TRUE(sim.printout().empty());
}

TEST_F(DeviceStatusTest, ReportWithoutPairingCallsNothing) {
  Reply x = call("/api/x-report", "POST");
  EXPECT_EQ(x.status, 502);
  // The pairing is checked first, so the refusal comes from the stored state and no procedure is
  // called.
  EXPECT_EQ(x.json["code"], "VZ4_NOT_PAIRED");
  EXPECT_TRUE(sim.journal().empty());
}

TEST_F(DeviceStatusTest, WrongMethodIsRefusedBeforeAnyWork) {
  pairQuickly();
  struct Case {
    const char* name;
    const char* route;
    const char* method;
  };
  const Case cases[] = {
      {"echo", "/api/echo", "POST"},
      {"state", "/api/state", "POST"},
      {"sections", "/api/sections", "POST"},
      {"paper-status", "/api/paper-status", "POST"},
      {"x-report", "/api/x-report", "GET"},
      {"z-report", "/api/z-report", "GET"},
  };
  // Pairing has already filled the journal, so the test compares its size before and after instead
  // of expecting it to be empty.
  size_t calls = sim.journal().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = call(c.route, c.method);
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.body, "{\"error\":\"method not allowed\"}\n");
  }
  EXPECT_EQ(sim.journal().size(), calls);
}

// The routes on a paired driver library that lacks some procedures.
class PartialDriverTest : public ServicesTest {
 protected:
  PartialDriverTest() {
    services = std::make_unique<Services>(*store, partial, services->config, clock);
    // ASSERT macros return from the function and do not compile in a constructor, so a failed save
    // is recorded here and the test still runs.
    EXPECT_TRUE(store->SavePair(simPairing()).ok());
  }
  // The services go before the binding they watch, as in the program.
  ~PartialDriverTest() override { services.reset(); }

  // As a member of the derived class this is destroyed before the services member of the base,
  // which is why the destructor resets the services itself.
  VelmoExt partial{VELMO_PARTIAL_DRIVER};
};

TEST_F(PartialDriverTest, AReportTheLibraryLacksIsAFailureNamingIt) {
  Reply x = call("/api/x-report", "POST");
  EXPECT_EQ(x.status, 502);
  // A missing procedure gives no driver result, so this record has neither errno nor retryable,
  // unlike the report failures of a complete library.
  EXPECT_EQ(x.body,
            "{\"success\":false,\"code\":\"VZ4_DLL\","
            "\"error\":\"x-report: velmoext_x_report is missing from the driver library\","
            "\"raw\":\"x-report: velmoext_x_report is missing from the driver library\"}\n");
  EXPECT_EQ(log.count(std::string("[DLL] worker panic recovered: procedure velmoext_x_report not exported by ") +
                      VELMO_PARTIAL_DRIVER),
            1u);

  // The call thread goes on: a procedure the library has still answers.
  EXPECT_EQ(partial.Login(4321), static_cast<VelmoExtError>(4321));
  EXPECT_EQ(call("/api/x-report", "POST").status, 502);
  // The second request fails and logs in the same way as the first, so the worker survived and the
  // missing procedure is reported on each call.
  EXPECT_EQ(log.count("[DLL] worker panic recovered: "), 2u);
}

}  // namespace
}  // namespace velmo::testing

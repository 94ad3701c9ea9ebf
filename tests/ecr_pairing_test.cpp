/*
 * Drives the routes for pairing, unpairing and pairing status against the simulated register. An
 * outcome is checked where it leaves traces: the reply, the journal of driver calls, the stored
 * record and the log. Several tests first store an earlier pairing, so that a failed attempt can
 * be shown to leave it alone. Pauses and deadlines are read from the fixture's clock, while the
 * last test lets real threads compete for the sale lock. Tests that change the database file or
 * the settings must rebuild the services afterwards.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <string>

#include "app/replies.h"
#include "ecr/connection.h"
#include "support/services_fixture.h"
#include "support/scoped_env.h"

namespace velmo {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ScopedEnv;
using testing::simPairing;

class PairingTest : public testing::ServicesTest {
 protected:
  testing::Reply pairWith(const std::string& body) { return call("/api/pair", "POST", body); }

  EcrPair stored() {
    testing::PairRead read = testing::readPair(*store);
    EXPECT_FALSE(read.error.has_value());
    // Without a record this gives an empty pair, so a comparison of the serial fails with a
    // message instead of ending the test program.
    return read.pair.value_or(EcrPair{});
  }

  // A record from an earlier pairing, to see that failures leave it alone.
  void storeEarlierPairing() {
    EcrPair earlier = simPairing();
    earlier.SerialNumber = "OLD000000001";
    // ASSERT leaves only this function. Callers wrap the call in ASSERT_NO_FATAL_FAILURE so that
    // they stop as well.
    ASSERT_TRUE(store->SavePair(earlier).ok());
  }
};

TEST_F(PairingTest, PairsWithTheRegisterAndShowsItEverywhere) {
  // The register gives rates in hundredths of a percent and the service keeps whole percents,
  // dropping the rest: 100 becomes 1, 1800 becomes 18 and 99 becomes 0.
  sim.writeScenario({{"sections",
                      {{{"section", 1}, {"name", "GIDA"}, {"rate", 100}},
                       {{"section", 2}, {"name", "GENEL"}, {"rate", 1800}},
                       {{"section", 5}, {"name", "TEKSTIL"}, {"rate", 99}}}}});

  // The spaces around the serial are trimmed before it is sent to the driver, as the journal below
  // shows.
  auto reply = pairWith(R"({"serial":"  VLM000000001 "})");

  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            R"({"success":true,"serial_number":"VLM000000001","sections":[{"section":1,"name":"GIDA","rate":1},)"
            R"({"section":2,"name":"GENEL","rate":18},{"section":5,"name":"TEKSTIL","rate":0}]})"
            "\n");

  // The driver got the defaults: application 1, port 59000, the detected address.
  const std::string detected = detectPCIP();
  auto inits = sim.journalOf("initialize");
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0]["args"],
            ordered_json({{"application_no", 1}, {"serial", "VLM000000001"}, {"listen_addr", detected},
                          {"port", 59000}, {"timeout_ms", 700}}));
  // Eight sections are asked for although three are set up. The others appear neither in the reply
  // nor in the record.
  EXPECT_EQ(sim.journalOf("section_data").size(), 8u);

  EcrPair record = stored();
  EXPECT_EQ(record.SerialNumber, "VLM000000001");
  EXPECT_EQ(record.ListenAddr, detected);
  EXPECT_EQ(record.ListenPort, 59000);
  EXPECT_TRUE(record.Paired);
  EXPECT_EQ(record.ApplicationNo, 1u);
  ASSERT_EQ(record.Sections.size(), 3u);
  // The list is closed up: its third entry is section 5, so a position must not be taken for a
  // section number.
  EXPECT_EQ(record.Sections[2].Section, 5);

  EXPECT_EQ(call("/api/pair/status", "GET").body,
            R"({"application_no":1,"dll_loaded":true,"paired":true,"serial":"VLM000000001"})"
            "\n");
  // The service answers with the converted rates as well, not with the values the register gave.
  auto sections = services->pairing.sections();
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(toJson(sections[1]).dump(), R"({"section":2,"name":"GENEL","rate":18})");

  EXPECT_TRUE(log.contains("[PAIR] connected serial=VLM000000001 addr=" + detected + ":59000 sections=3"));
  // Connected, then the settling pause before the register is asked anything.
  EXPECT_EQ(clock.sleeps(), std::vector<Clock::duration>{milliseconds(1500)});
}

TEST_F(PairingTest, StoresTheSerialTheRegisterReports) {
  struct Case {
    const char* story;
    json script;
    const char* want;
  };
  // The script changes what the register says about itself after connecting. In the second case
  // the serial fills all 13 bytes and leaves no room for a zero, so reading has to stop at the
  // field's end. In the third the question fails, and pairing still succeeds with what the client
  // sent.
  const Case cases[] = {
      {"the register's own serial wins", {{"active_device", {{{"out", {{"serial", "VLM999999999"}}}}}}}, "VLM999999999"},
      {"all 13 bytes when there is no zero", {{"active_device", {{{"out", {{"serial", "VLM999999999X"}}}}}}},
       "VLM999999999X"},
      {"the trimmed request serial when the register cannot tell", {{"active_device", {{{"result", 2}}}}},
       "VLM000000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.story);
    sim.writeScenario({{"script", c.script}});
    // The trailing spaces matter for the third case, where the request's serial is stored and must
    // be trimmed.
    auto reply = pairWith(R"({"serial":"VLM000000001  "})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json["serial_number"], c.want);
    EXPECT_EQ(stored().SerialNumber, c.want);
  }
}

TEST_F(PairingTest, ListenAddressPortAndApplicationFollowRequestThenSettings) {
  const std::string detected = detectPCIP();
  struct Case {
    const char* story;
    // nullopt stands for a setting that is not given; port 59000 and application 1 are then
    // expected.
    std::optional<std::string> listenAddrSetting;
    std::optional<std::string> applicationSetting;
    std::optional<std::string> portSetting;
    std::string body;
    std::string addr;
    int port;
    unsigned applicationNo;
  };
  const Case cases[] = {
      {"request values", "10.9.9.9", "4", "60000",
       R"({"serial":"VLM000000001","listen_addr":"10.1.2.3","listen_port":61000,"application_no":9})", "10.1.2.3",
       61000, 9},
      {"settings", "10.9.9.9", "4", "60000", R"({"serial":"VLM000000001","listen_port":-5,"application_no":0})",
       "10.9.9.9", 60000, 4},
      {"0.0.0.0 from the setting is detected", "0.0.0.0", std::nullopt, std::nullopt,
       R"({"serial":"VLM000000001"})", detected, 59000, 1},
      {"0.0.0.0 from the request is detected", "10.9.9.9", std::nullopt, std::nullopt,
       R"({"serial":"VLM000000001","listen_addr":"0.0.0.0"})", detected, 59000, 1},
      {"the widest address of the request", "10.9.9.9", std::nullopt, std::nullopt,
       R"({"serial":"VLM000000001","listen_addr":"255.255.255.255"})", "255.255.255.255", 59000, 1},
      {"a setting that is no address is ignored, and the address detected", "kasa-pc\n10.1.1.1", std::nullopt,
       std::nullopt, R"({"serial":"VLM000000001"})", detected, 59000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.story);
    // These must be in place before the services are rebuilt, and they last until the end of the
    // round, so one case does not leak into the next.
    ScopedEnv addr("LISTEN_ADDR", c.listenAddrSetting);
    ScopedEnv application("APPLICATION_NO", c.applicationSetting);
    ScopedEnv port("LISTEN_PORT", c.portSetting);
    rebuildServices();
    sim.reset();

    ASSERT_EQ(pairWith(c.body).status, 200);
    auto inits = sim.journalOf("initialize");
    // The last initialize call is compared, followed by the stored record: driver and file must
    // agree on the same three values.
    ASSERT_FALSE(inits.empty());
    EXPECT_EQ(inits.back()["args"]["listen_addr"], c.addr);
    EXPECT_EQ(inits.back()["args"]["port"], c.port);
    EXPECT_EQ(inits.back()["args"]["application_no"], c.applicationNo);
    EcrPair record = stored();
    EXPECT_EQ(record.ListenAddr, c.addr);
    EXPECT_EQ(record.ListenPort, c.port);
    EXPECT_EQ(record.ApplicationNo, c.applicationNo);
  }
  // The setting's line break is written as \n within the line, so a setting cannot start a log
  // line of its own. One case has such a setting, hence one message.
  EXPECT_EQ(log.count("[CONFIG] LISTEN_ADDR ignored: \"kasa-pc\\n10.1.1.1\" is not a dotted IPv4 address"), 1u);
}

TEST_F(PairingTest, RegisterThatNeverDialsInTimesOutAfterFifteenSeconds) {
  ASSERT_NO_FATAL_FAILURE(storeEarlierPairing());
  // The register stays silent, so each attempt fails with the same connection error.
  sim.writeScenario({{"dial_in", false}});

  auto reply = pairWith(R"({"serial":"VLM000000001"})");

  EXPECT_EQ(reply.status, 502);
  // errno is the driver's result code of the failure, here 2, the connection error. The code is
  // VZ4_TIMEOUT and the reply invites a retry, because the register may still come onto the
  // network.
  EXPECT_EQ(reply.json,
            ordered_json({{"success", false},
                          {"error",
                           "ECR bağlantısı kurulamadı — cihazın ağda olduğundan emin olun (dozaradi4.exe eşlemesi "
                           "gerekir) [detail=517 SocketTimeout]"},
                          {"code", "VZ4_TIMEOUT"},
                          {"errno", 2},
                          {"retryable", true}}));
  // One attempt every 300 ms from 0 to 14.7 s, then the deadline.
  EXPECT_EQ(sim.journalOf("initialize").size(), 50u);
  // The upper bound shows that the wait ends close to the deadline and does not run on for another
  // round.
  EXPECT_GE(clock.elapsed(), seconds(15));
  EXPECT_LT(clock.elapsed(), seconds(16));
  // The same cause is reported once, not fifty times.
  EXPECT_EQ(log.count("[PAIR] ECR did not dial in: VelmoConnectionError detail=517 SocketTimeout (appNo=1 "
                      "serial=VLM000000001 addr="),
            1u);
  EXPECT_TRUE(log.contains("[PAIR] FAILED: code=VZ4_TIMEOUT errno=2 retryable=true error=ECR bağlantısı kurulamadı"));
  EXPECT_EQ(stored().SerialNumber, "OLD000000001");
}

TEST_F(PairingTest, EachNewDialInFailureIsLoggedOnce) {
  // The script fails 3 + 2 + 1 = 6 attempts and then runs out, so the seventh connects.
  sim.writeScenario({{"script",
                      {{"initialize",
                        {{{"result", 2}, {"detail", 512}, {"repeat", 3}},
                         {{"result", 17}, {"detail", 517}, {"repeat", 2}},
                         {{"result", 2}, {"detail", 512}}}}}}});

  EXPECT_EQ(pairWith(R"({"serial":"VLM000000001"})").status, 200);

  EXPECT_EQ(sim.journalOf("initialize").size(), 7u);
  // The cause comes back after a different one and is logged again. Four attempts fail with 512,
  // yet they give two lines, one for each unbroken run.
  EXPECT_EQ(log.count("[PAIR] ECR did not dial in: VelmoConnectionError detail=512 NotConnectedToDevice"), 2u);
  EXPECT_EQ(log.count("[PAIR] ECR did not dial in: VelmoTsmConnectionError detail=517 SocketTimeout"), 1u);
}

TEST_F(PairingTest, PairingRefusalEndsAfterOneAttempt) {
  ASSERT_NO_FATAL_FAILURE(storeEarlierPairing());
  // Result 10 is a refusal and not a silence, so waiting longer would not help and no second
  // attempt is made.
  sim.writeScenario({{"script", {{"initialize", {{{"result", 10}, {"detail", 0}}}}}}});

  auto reply = pairWith(R"({"serial":"VLM000000001"})");

  EXPECT_EQ(reply.status, 502);
  // The text contains a closing parenthesis followed by a quote, which would end a plain raw
  // string; the j delimiter prevents that. There is no retryable key in this reply, although the
  // log line states retryable=false.
  EXPECT_EQ(reply.body,
            R"j({"success":false,"error":"initialize failed: DozarAdi4PairingError (detail=0 detail(0))",)j"
            R"j("code":"VZ4_PAIRING","errno":10})j"
            "\n");
  EXPECT_EQ(sim.journalOf("initialize").size(), 1u);
  EXPECT_TRUE(log.contains("[PAIR] ECR did not dial in: DozarAdi4PairingError detail=0 detail(0)"));
  EXPECT_TRUE(log.contains("[PAIR] FAILED: code=VZ4_PAIRING errno=10 retryable=false error=initialize failed"));
  EXPECT_EQ(stored().SerialNumber, "OLD000000001");
}

TEST_F(PairingTest, FailedSaveKeepsTheEarlierPairing) {
  ASSERT_NO_FATAL_FAILURE(storeEarlierPairing());
  // A file that refuses new records, as a full or damaged disk would.
  const auto path = dir / "data" / "sidecar.db";
  // The store holds the file exclusively, so it must let go before the test can open the file
  // itself.
  store->Close();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
    // The condition limits the trigger to the pairing record, so the earlier record stays and
    // other rows can still be written. The RAISE text becomes SQLite's error message and has to
    // appear in the reply.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse BEFORE INSERT ON kv WHEN NEW.key = CAST('current' AS BLOB) "
                           "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  store = testing::openStore(path);
  // The services were built on the closed store and must be tied to the new one.
  rebuildServices();

  auto reply = pairWith(R"({"serial":"VLM000000001"})");

  EXPECT_EQ(reply.status, 502);
  // The failure does not come from the driver, so errno is missing here, while the log line shows
  // it as 0.
  EXPECT_EQ(reply.json,
            ordered_json({{"success", false},
                          {"error", "failed to persist pairing: database or disk is full"},
                          {"code", "VZ4_GENERAL"}}));
  EXPECT_TRUE(log.contains("[PAIR] FAILED: code=VZ4_GENERAL errno=0 retryable=false"));
  EXPECT_EQ(stored().SerialNumber, "OLD000000001");
  // The register stays connected with the new values.
  EXPECT_EQ(sim.procs().back(), "section_data");
}

TEST_F(PairingTest, BadRequestsChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(storeEarlierPairing());
  const char* const kNotAnAddress = "listen_addr must be a dotted IPv4 address such as 192.168.1.20";
  struct Case {
    const char* method;
    const char* body;
    int status;
    const char* error;  // the whole error text, or its beginning when it ends in "..."
  };
  // Most rows fail before pairing starts, with 400. The serial made of blanks passes the check for
  // a missing serial and is refused after trimming, with 502. Port 2147483648 no longer fits a
  // 32-bit int and fails in decoding, whereas 65536 decodes and fails the range check. Addresses
  // must match exactly: surrounding spaces, leading zeros, signs, ports, host names, IPv6 and
  // digits of other scripts are refused.
  const Case cases[] = {
      {"GET", R"({"serial":"VLM000000001"})", 405, "method not allowed"},
      {"POST", "", 400, "invalid request body: ..."},
      {"POST", "{", 400, "invalid request body: ..."},
      {"POST", R"({"serial":"VLM000000001"} trailing)", 400, "invalid request body: ..."},
      {"POST", "[1]", 400, "invalid request body: ..."},
      {"POST", R"({"serial":5})", 400, "invalid request body: ..."},
      {"POST", R"({"serial":"VLM000000001","application_no":-1})", 400, "invalid request body: ..."},
      {"POST", R"({"serial":"VLM000000001","listen_port":2147483648})", 400, "invalid request body: ..."},
      {"POST", "{}", 400, "serial is required — pass the ECR serial (e.g. T40012345678) in the request"},
      {"POST", R"({"serial":"","other":1})", 400,
       "serial is required — pass the ECR serial (e.g. T40012345678) in the request"},
      {"POST", R"({"serial":"VLM0\u000000001"})", 400, "serial must not contain a zero byte"},
      {"POST", R"({"serial":"VLM000000001","listen_port":65536})", 400, "listen_port must be at most 65535"},
      {"POST", R"({"serial":" \t "})", 502, "serial required"},
      {"POST", R"({"serial":"VLM000000001","listen_addr":"10.0.0.256"})", 400, kNotAnAddress},
      {"POST", R"({"serial":"VLM000000001","listen_addr":" 10.0.0.1"})", 400, kNotAnAddress},
      {"POST", R"({"serial":"VLM000000001","listen_addr":"10.0.0.1 "})", 400, kNotAnAddress},
      {"POST", R"({"serial":"VLM000000001","listen_addr":"x10.0.0.1"})", 400, kNotAnAddress},
      {"POST", R"({"serial":"VLM000000001","listen_addr":"10.0.0.1\n"})", 400, kNotAnAddress},
      {"POST", R"({"serial":"VLM000000001","listen_addr":"10.0.0"})", 400, kNotAnAddress},
      {"POST", R"({"serial":"VLM000000001","listen_addr":"10.0.0.1.5"})", 400, kNotAnAddress},
      {"POST", R"({"serial":"VLM000000001","listen_addr":"10..0.1"})", 400, kNotAnAddress},
      {"POST", R"({"serial":"VLM000000001","listen_addr":"10.0.0.010"})", 400, kNotAnAddress},
      {"POST", R"({"serial":"VLM000000001","listen_addr":"+10.0.0.1"})", 400, kNotAnAddress},
      {"POST", R"({"serial":"VLM000000001","listen_addr":"10.0.0.1:59000"})", 400, kNotAnAddress},
      {"POST", R"({"serial":"VLM000000001","listen_addr":"kasa-pc"})", 400, kNotAnAddress},
      {"POST", R"({"serial":"VLM000000001","listen_addr":"::1"})", 400, kNotAnAddress},
      {"POST", R"({"serial":"VLM000000001","listen_addr":"١٠.0.0.1"})", 400, kNotAnAddress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto reply = call("/api/pair", c.method, c.body);
    EXPECT_EQ(reply.status, c.status);
    const std::string error = c.error;
    // A reply without an error text gives an empty string here, so the row fails the comparison
    // instead of throwing.
    const std::string got = reply.json.value("error", "");
    if (error.ends_with("...")) {
      // Cuts off the three dots and compares the beginning. The next check asks for more text
      // after it, whose wording belongs to the decoder and is left open.
      EXPECT_TRUE(got.starts_with(error.substr(0, error.size() - 3))) << got;
      EXPECT_GT(got.size(), error.size() - 3) << "the decoder's own text follows";
    } else {
      EXPECT_EQ(got, error);
    }
  }
  // No row, not even the one with 502, made a driver call. The journal covers the whole table, so
  // it is checked once after the loop.
  EXPECT_TRUE(sim.journal().empty());
  EXPECT_EQ(stored().SerialNumber, "OLD000000001");
}

TEST_F(PairingTest, UnpairClearsThePairing) {
  ASSERT_EQ(pairWith(R"({"serial":"VLM000000001"})").status, 200);

  auto reply = call("/api/unpair", "POST");

  EXPECT_EQ(reply.body, "{\"success\":true}\n");
  // Unpairing ends with closing the connection, so the register is not left attached to a pairing
  // that no longer exists.
  EXPECT_EQ(sim.procs().back(), "close_all");
  EXPECT_TRUE(log.contains("[UNPAIR] pairing cleared"));
  EXPECT_FALSE(testing::readPair(*store).pair.has_value());
  // Without a pairing the status falls back to application 0 and an empty serial, not to the
  // default application 1.
  EXPECT_EQ(call("/api/pair/status", "GET").body,
            R"({"application_no":0,"dll_loaded":true,"paired":false,"serial":""})"
            "\n");
  EXPECT_TRUE(services->pairing.sections().empty());

  // Again with nothing stored, and the method rule of both routes.
  EXPECT_EQ(call("/api/unpair", "POST").body, "{\"success\":true}\n");
  EXPECT_EQ(call("/api/unpair", "GET").status, 405);
  EXPECT_EQ(call("/api/pair/status", "POST").status, 405);
}

// A pairing left in the file would connect the old register again at the
// next start: the client is told, and the pairing is still shown.
TEST_F(PairingTest, UnpairThatCannotDeleteThePairingFails) {
  ASSERT_EQ(pairWith(R"({"serial":"VLM000000001"})").status, 200);
  const auto path = dir / "data" / "sidecar.db";
  store->Close();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
    // This refuses the deletion of the pairing record alone. The pairing was saved before, so
    // there is a row for the trigger to act on.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse BEFORE DELETE ON kv WHEN OLD.key = CAST('current' AS BLOB) "
                           "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  store = testing::openStore(path);
  // The rebuilt services take the pairing from the reopened file, as they would after a restart.
  rebuildServices();

  auto reply = call("/api/unpair", "POST");

  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.json, ordered_json({{"success", false},
                                      {"error", "failed to delete pairing: disk I/O error"},
                                      {"code", "VZ4_GENERAL"}}));
  EXPECT_TRUE(log.contains(
      "[UNPAIR] FAILED: code=VZ4_GENERAL errno=0 retryable=false error=failed to delete pairing: disk I/O error"));
  // Success must not be logged as well, or the log would contradict the reply.
  EXPECT_FALSE(log.contains("[UNPAIR] pairing cleared"));
  EXPECT_EQ(stored().SerialNumber, "VLM000000001");
  // The status agrees with the file: as long as the record is there, the register counts as
  // paired.
  EXPECT_EQ(call("/api/pair/status", "GET").json["paired"], true);
}

// The serial is the client's text: it stays inside its one log line, and a
// long one is cut. (The listen address reaches a line only as a dotted IPv4
// address.)
TEST_F(PairingTest, ClientTextInPairingLinesCannotForgeALine) {
  const std::string tail(300, 'z');

  // Inside the raw string \n and \r are JSON escapes, so the decoded serial holds real line breaks
  // followed by text that looks like a log line.
  auto reply = pairWith(R"({"serial":"VLM0\n[PAIR] connected serial=FORGED\r)" + tail + R"("})");

  EXPECT_EQ(reply.status, 502) << "the register dials in only for its own serial";
  // The cut is made at 256 bytes of the client's text, counted before the breaks are written as
  // escapes. The part before the tail has 36 bytes, so 220 of the 300 z remain and 80 are reported
  // as cut.
  const std::string kept = "VLM0\\n[PAIR] connected serial=FORGED\\r" + std::string(256 - 36, 'z');
  EXPECT_EQ(log.count("(appNo=1 serial=" + kept + "...[+80 bytes] addr="), 1u);
  // Checks the whole log and not just the expected line, since the serial could get into other
  // messages too.
  for (const auto& line : log.messages()) {
    EXPECT_FALSE(line.starts_with("[PAIR] connected")) << line;
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
}

TEST_F(PairingTest, PairingWaitsForARunningReportAndStatusDoesNot) {
  ASSERT_NO_FATAL_FAILURE(pairQuickly());
  // A report that keeps the register busy for a while holds the sale lock.
  sim.writeScenario({{"latency_ms", {{"x_report", 1500}}}});
  // Remembers where the journal stands, so that the calls of the first pairing are left out of the
  // order checked at the end.
  const size_t before = sim.journal().size();
  // launch::async gives the report a thread of its own. The futures wait for their calls when
  // destroyed, so even a failed ASSERT leaves no call running beyond the test.
  auto report = std::async(std::launch::async, [&] { return call("/api/x-report", "POST"); });
  while (!services->saleLock.busy()) std::this_thread::sleep_for(milliseconds(1));

  // Started once the report is known to hold the lock; otherwise the requests could come first and
  // the test would show nothing.
  auto status = std::async(std::launch::async, [&] { return call("/api/pair/status", "GET"); });
  ASSERT_EQ(status.wait_for(seconds(10)), std::future_status::ready) << "status must not take the sale lock";
  EXPECT_EQ(status.get().status, 200);

  auto pairing = std::async(std::launch::async, [&] { return pairWith(R"({"serial":"VLM000000001"})"); });
  // 300 ms is far less than the 1500 ms of the report, so a pairing still pending here is waiting
  // for the lock.
  EXPECT_EQ(pairing.wait_for(milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(report.get().status, 200);
  EXPECT_EQ(pairing.get().status, 200);
  // Nothing of the pairing reached the register before the report ended.
  std::vector<std::string> procs;
  // Collects the calls made since the report began, in the order in which they reached the
  // register.
  for (size_t i = before; i < sim.journal().size(); ++i) procs.push_back(sim.journal()[i]["proc"]);
  ASSERT_FALSE(procs.empty());
  // The report's call must come first; a pairing that did not wait would have put its own call
  // ahead of it or failed the timeout check above.
  EXPECT_EQ(procs.front(), "x_report");
}

}  // namespace
}  // namespace velmo

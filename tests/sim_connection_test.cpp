// The simulated driver's link rules, seen through return values and the
// journal, with the library loaded by path as the sidecar loads it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "support/sim_calls.h"
#include "support/simulator_harness.h"

namespace velmo::test {
namespace {

// The serial the simulator answers to by default: initialize accepts it with an empty scenario.
constexpr const char* kSerial = "VLM000000001";

// Brings the link up with fixed values for the rest; a test varies only the serial and how long
// the call may wait.
std::int32_t initialize(const char* serial, std::uint32_t timeoutMs = 3000) {
  return simCall("initialize", 7, serial, "192.168.1.20", 59000, timeoutMs);
}

std::int32_t errorDetail() { return simCall("error_detail"); }

TEST(SimConnection, RegisterFacingProceduresNeedTheLink) {
  SimulatorHarness sim;
  std::int32_t ecrState = 0, saleState = 0, state = 0;
  std::uint32_t number = 0;
  std::uint64_t limit = 0;
  // Twelve characters of the serial and the closing zero.
  char serial[13] = {};
  // The braced list is evaluated from left to right, so the calls run one after another before any
  // answer is checked. No link has been made at this point.
  const std::vector<std::pair<std::string, std::int32_t>> answers = {
      {"login", simCall("login", 5000)},
      {"start_sale", simCall("start_sale", 5000)},
      {"cancel_sale", simCall("cancel_sale", 5000)},
      {"ecr_sale_state", simCall("ecr_sale_state", 1000, &ecrState, &saleState)},
      {"ecr_state", simCall("ecr_state", 5000, &state)},
      {"active_device", simCall("active_device", serial)},
      {"current_z", simCall("current_z", 2000, &number)},
      {"sale_limit", simCall("sale_limit", 2000, &limit)},
      {"check_printer_paper", simCall("check_printer_paper", 3000)},
      {"block_ecr_keys", simCall("block_ecr_keys")},
      {"x_report", simCall("x_report")},
  };
  for (const auto& [proc, result] : answers) {
    EXPECT_EQ(result, 2) << proc;
    // Calls refused for lack of a link are journaled too, with 512 as the detail; the size is
    // asserted first because the next line indexes the entry.
    ASSERT_EQ(sim.journalOf(proc).size(), 1u) << proc;
    EXPECT_EQ(sim.journalOf(proc)[0]["detail"], 512) << proc;
  }
  EXPECT_EQ(errorDetail(), 512);
  // Local procedures answer without a register.
  EXPECT_EQ(simCall("close_all"), 0);
}

TEST(SimConnection, InitializeChecksSerialAndDialIn) {
  struct Case {
    const char* name;
    nlohmann::json scenario;
    const char* serial;
    std::int32_t result;
    std::int32_t detail;
  };
  // Another serial and a register that does not dial in give the same 2 and 517, so a caller
  // cannot tell them apart by these codes.
  const Case cases[] = {
      {"matching serial", nlohmann::json::object(), kSerial, 0, 0},
      {"trailing spaces ignored", {{"serial", "ABC123456"}}, "ABC123456   ", 0, 0},
      {"other serial", nlohmann::json::object(), "VLM000000002", 2, 517},
      {"register never dials in", {{"dial_in", false}}, kSerial, 2, 517},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorHarness sim;
    sim.writeScenario(c.scenario);
    EXPECT_EQ(initialize(c.serial), c.result);
    auto lines = sim.journalOf("initialize");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["result"], c.result);
    EXPECT_EQ(lines[0]["detail"], c.detail);
    std::int32_t ecrState = -1, saleState = -1;
    // The result of initialize alone does not prove a link, so a register-facing call is made,
    // which answers 0 only if there is one.
    EXPECT_EQ(simCall("ecr_sale_state", 1000, &ecrState, &saleState), c.result == 0 ? 0 : 2);
    if (c.result == 0) {
      EXPECT_EQ(ecrState, 1);
    }
  }
}

TEST(SimConnection, FailingDialInWaitsNoLongerThanTheTimeout) {
  SimulatorHarness sim;
  sim.writeScenario({{"dial_in", false}, {"dial_in_wait_ms", 60000}});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(initialize(kSerial, 30), 2);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(30));
  // The register's own wait is set to 60 s, so the 30 ms timeout is what ends the call. This bound
  // leaves room for a slow machine and is still below 60 s.
  EXPECT_LT(waited, std::chrono::seconds(30));
}

TEST(SimConnection, CloseAllDropsTheLinkAndActiveDeviceNamesTheRegister) {
  SimulatorHarness sim;
  ASSERT_EQ(initialize(kSerial), 0);
  char serial[13];
  // The fill leaves no zero byte, so the string comparison passes only if the driver writes the
  // terminator itself.
  std::memset(serial, 'x', sizeof serial);
  ASSERT_EQ(simCall("active_device", serial), 0);
  EXPECT_STREQ(serial, kSerial);

  EXPECT_EQ(simCall("close_all"), 0);
  EXPECT_EQ(simCall("active_device", serial), 2);
  EXPECT_EQ(errorDetail(), 512);
  // Closing is not final: initialize can bring the link up again.
  EXPECT_EQ(initialize(kSerial), 0);
  EXPECT_EQ(simCall("active_device", serial), 0);
}

TEST(SimConnection, JournalDecodesTheInitializeWords) {
  SimulatorHarness sim;
  // The call fails, as this serial is not the register's, and is journaled all the same. Port
  // 65537 does not fit 16 bits, where it would wrap to 1, so the journal must show the full word
  // passed; the trailing spaces stay too.
  ASSERT_EQ(simCall("initialize", 7, "ABC123456   ", "10.0.0.5", 65537, 700), 2);
  auto lines = sim.journal();
  ASSERT_EQ(lines.size(), 1u);
  const auto& line = lines[0];
  std::vector<std::string> keys;
  for (const auto& item : line.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"seq", "proc", "args", "result", "detail"}));
  EXPECT_EQ(line["seq"], 1);
  EXPECT_EQ(line["proc"], "initialize");
  EXPECT_EQ(line["args"].dump(),
            R"({"application_no":7,"serial":"ABC123456   ","listen_addr":"10.0.0.5","port":65537,"timeout_ms":700})");
  EXPECT_EQ(line["result"], 2);
  EXPECT_EQ(line["detail"], 517);
}

}  // namespace
}  // namespace velmo::test

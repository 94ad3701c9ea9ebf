// Installing over an installed service: it is stopped, waiting as long as a
// sale under way may take, and changed in place. However the stop goes, the
// machine never ends up without the service.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/scripted_services.h"
#include "winsvc/service_commands.h"

namespace velmo::service_replace_test {
namespace {

using platform::ServiceRunState;
using testing::ScriptedServiceSystem;
using Script = ScriptedServiceSystem::Script;
using std::chrono::seconds;

constexpr auto kRunning = ServiceRunState::kRunning;
constexpr auto kStopped = ServiceRunState::kStopped;
constexpr auto kStopPending = ServiceRunState::kStopPending;

// The service's states, one per look: running, then stopping for that long
// (a look every 500 ms), then stopped.
std::vector<std::optional<ServiceRunState>> drainsFor(std::chrono::milliseconds drain) {
  // The running look comes first. The loop rounds up, so 500 ms gives one stop-pending look, 700
  // ms would give two and 100 s gives 200; a drain of zero goes from running straight to stopped.
  std::vector<std::optional<ServiceRunState>> states = {kRunning};
  for (auto at = std::chrono::milliseconds(0); at < drain; at += std::chrono::milliseconds(500)) {
    states.push_back(kStopPending);
  }
  states.push_back(kStopped);
  return states;
}

// One scripted service system and what installing into it must lead to. Counts left out of a case
// stay zero and are still checked, so each case also says which calls must not happen. The cases
// use designated initializers, which have to name the fields in the order declared here.
struct ReplaceCase {
  std::string label;
  Script script;
  std::optional<std::string> failure{};  // a part of the failure line; none: installed
  int stops = 0, reconfigures = 0, creates = 0, removes = 0, starts = 0;
  seconds waited{0};
};

class ServiceReplace : public ::testing::TestWithParam<ReplaceCase> {};

// Runs one install against the scripted system, then compares the outcome, the number of calls of
// each kind and the time passed on the fake clock. The same clock goes to installOrReplace, so a
// wait of minutes is measured without being sat through.
TEST_P(ServiceReplace, NeverLeavesTheMachineWithoutTheService) {
  const ReplaceCase& c = GetParam();
  ScriptedServiceSystem services(c.script);
  testing::FakeClock clock;
  testing::LogCapture log;
  auto manager = services.connect(platform::ManagerAccess::kAll);
  // The manager is dereferenced below, so a failed connect has to end the test here.
  ASSERT_TRUE(manager.ok());
  const auto before = clock.now();

  auto installed = installOrReplace(**manager, sidecarServiceConfig("C:\\Kasa\\velmo-zel4-sidecar.exe"), clock);

  // A failure has to carry both the common opening and the part that belongs to this case, so that
  // two different failures cannot be taken for each other. The log line's remaining wording is
  // left open.
  if (c.failure) {
    ASSERT_FALSE(installed.ok());
    EXPECT_NE(installed.status().message().find("Failed to install service: "), std::string::npos);
    EXPECT_NE(installed.status().message().find(*c.failure), std::string::npos) << installed.status().message();
  } else {
    EXPECT_TRUE(installed.ok()) << installed.status().message();
  }
  // The counts are compared exactly: a second stop sent to a service that is already stopping
  // fails the case just as a missing one does.
  EXPECT_EQ(services.stops, c.stops);
  EXPECT_EQ(services.reconfigures, c.reconfigures);
  EXPECT_EQ(services.creates, c.creates);
  // The one case that expects a removal is the one whose service was created by this same install
  // and then had its description refused. Where a service was there before, the count has to be
  // zero.
  EXPECT_EQ(services.removes, c.removes) << "an installed service is never deleted";
  EXPECT_EQ(services.starts, c.starts);
  // The cast drops the fraction, so the case with a single 500 ms stop-pending look can expect a
  // wait of 0 s, while 200 such looks add up to the 100 s of the card payment case.
  EXPECT_EQ(std::chrono::duration_cast<seconds>(clock.now() - before), c.waited);
}

// The ten-minute script holds 1200 stop-pending looks, far more than fit into the 180 s limit, so
// the install gives up before the script reaches stopped and must not reconfigure. The two refused
// changes differ in what follows: after error 87 the old service is started again, while one
// marked for deletion is neither started nor created anew, and the failure comes after 30 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceReplace,
    ::testing::Values(
        ReplaceCase{.label = "not installed is created",
                    .script = {.installed = false},
                    .creates = 1},
        ReplaceCase{.label = "stopped is changed in place",
                    .script = {.states = {kStopped}},
                    .reconfigures = 1},
        ReplaceCase{.label = "idle running service stops at once and is changed in place",
                    .script = {.states = drainsFor(std::chrono::milliseconds(500))},
                    .stops = 1, .reconfigures = 1},
        ReplaceCase{.label = "a card payment of 100 s is waited for",
                    .script = {.states = drainsFor(seconds(100))},
                    .stops = 1, .reconfigures = 1, .waited = seconds(100)},
        ReplaceCase{.label = "a stop already under way is waited for without a second stop",
                    .script = {.states = {kStopPending, kStopPending, kStopped}},
                    .reconfigures = 1},
        ReplaceCase{.label = "still stopping at the drain limit stays installed unchanged",
                    .script = {.states = drainsFor(std::chrono::minutes(10))},
                    .failure = "it was still stopping after 3 minutes",
                    .stops = 1, .waited = seconds(180)},
        ReplaceCase{.label = "a refused stop changes nothing",
                    .script = {.stopError = 1061, .states = {kRunning}},
                    .failure = "did not stop (error 1061)",
                    .stops = 1},
        ReplaceCase{.label = "a refused change starts the old service again",
                    .script = {.states = {kStopped}, .reconfigureError = 87},
                    .failure = "error 87 (the service was left as it was and started again)",
                    .reconfigures = 1, .starts = 1},
        ReplaceCase{.label = "marked for deletion and held open fails without creating",
                    .script = {.states = {kStopped}, .reconfigureError = platform::kErrorServiceMarkedForDelete},
                    .failure = "marked for deletion and still held open",
                    .reconfigures = 1, .waited = seconds(30)},
        ReplaceCase{.label = "a new service whose description is refused is removed again",
                    .script = {.installed = false, .describeError = 5},
                    .failure = "error 5",
                    .creates = 1, .removes = 1}),
    testing::LabelAsName());

TEST(ServiceReplaceLog, AStopThatWaitsForASaleSaysSoOnce) {
  // 20 s makes 40 stop-pending looks, enough for a message written at every look to show up as a
  // repeat.
  ScriptedServiceSystem services(Script{.states = drainsFor(seconds(20))});
  testing::FakeClock clock;
  testing::LogCapture log;
  auto manager = services.connect(platform::ManagerAccess::kAll);
  ASSERT_TRUE(manager.ok());

  auto installed = installOrReplace(**manager, sidecarServiceConfig("C:\\Kasa\\velmo-zel4-sidecar.exe"), clock);

  ASSERT_TRUE(installed.ok()) << installed.status().message();
  // Exactly one line is wanted for the whole wait, however many looks it takes.
  EXPECT_EQ(log.count("Service 'DozarAdi4Sidecar' is finishing the register operation under way before it stops"), 1u);
}

}  // namespace
}  // namespace velmo::service_replace_test

/*
 * Drives TrayServiceControl against a scripted service manager and a clock that records its
 * pauses. Each case gives the manager's answers; the one test body makes the call that the case
 * names and compares the outcome, the looks, the pauses, the commands sent and the word passed to
 * the elevated run. A start or stop goes to the manager directly where this user may, and can
 * otherwise go through an elevated run. The state is then polled, from the registry if the manager
 * cannot be reached. Running out of time still returns success.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/fake_clock.h"
#include "support/scripted_services.h"
#include "winsvc/service_commands.h"
#include "winsvc/service_control.h"

namespace velmo {
namespace {

using platform::ServiceRunState;
using testing::ScriptedServiceSystem;
using Script = ScriptedServiceSystem::Script;
using std::chrono::milliseconds;

constexpr auto kRunning = ServiceRunState::kRunning;
constexpr auto kStopped = ServiceRunState::kStopped;
constexpr auto kStartPending = ServiceRunState::kStartPending;
constexpr auto kStopPending = ServiceRunState::kStopPending;
constexpr std::nullopt_t kQueryFails = std::nullopt;

enum class Ask { kStart, kStop, kStatus };

// The tray gives up waiting for a start after 25 looks at the state, 200 ms
// apart; for a stop, once the drain's limit of three minutes has passed.
constexpr int kGaveUp = 24;
// Three minutes are 180 s, and five pauses of 200 ms make a second: 900 pauses. There is a look
// before the first pause and after the last, so 901 looks go with them.
constexpr int kDrainPauses = 3 * 60 * 5;

// Cases use designated initializers, so fields must stay in this order, and one that a case leaves
// out keeps its default. Those defaults are expectations as well: a case that does not name
// stopsSent demands that no stop is sent.
struct ControlCase {
  std::string label;
  Ask ask;
  // One state is used up per query and the last one repeats: a single kStartPending answers all 26
  // looks of the start that never gets running.
  Script script;
  // Matters only where the manager or the service cannot be opened; the registry then tells
  // whether the service is installed, not whether it runs.
  bool registryHasService = true;
  Status elevation = Status::OK();
  // What the tray must do.
  std::string elevatedWord{};          // empty: this program is not run elevated
  std::optional<std::string> failure{};  // the text returned; none: success
  int looks = 0;                       // state queries and registry look-ups together
  int pauses = 0;                      // 200 ms each
  int startsSent = 0;
  int stopsSent = 0;
  platform::ServiceState state{};      // serviceStatus only
};

// The command's right and the reading of the state are asked for together, so a user who may only
// read is refused the whole open. The service can still be opened with kQueryStatus alone, which
// is how the state is followed after that.
unsigned firstRights(Ask ask) {
  switch (ask) {
    case Ask::kStart: return platform::kStart | platform::kQueryStatus;
    case Ask::kStop: return platform::kStop | platform::kQueryStatus;
    case Ask::kStatus: return platform::kQueryStatus;
  }
  return 0;
}

class TrayServiceControlTest : public ::testing::TestWithParam<ControlCase> {};

TEST_P(TrayServiceControlTest, DrivesTheServiceOrElevates) {
  const ControlCase& c = GetParam();
  ScriptedServiceSystem services(c.script);
  testing::FakeClock clock;
  std::vector<std::string> elevatedWords;
  int registryLookups = 0;
  TrayServiceControl control(ServiceSeams{
      services,
      [&] {
        ++registryLookups;
        return c.registryHasService;
      },
      [&](const std::string& word) {
        elevatedWords.push_back(word);
        return c.elevation;
      },
      clock,
  });

  Status done = Status::OK();
  platform::ServiceState state{};
  switch (c.ask) {
    // A start looks once, sends the command and then looks up to 25 times with 24 pauses between.
    // For stopped, pending, pending, running that is 4 looks and 2 pauses. While the service is
    // stopping, the command has to wait: three looks at stop pending, one at stopped, then the
    // start and two more looks make 6, with 3 pauses, as none falls between the first two looks. A
    // running service is still sent the start, and the manager's "already running" counts as
    // success.
    case Ask::kStart: done = control.startServiceFromTray(); break;
    // A stop looks first: stopped ends it, and stop pending means waiting with no second command
    // and no elevation. Otherwise the stop is sent and the wait is for stopped. Error 5, or a
    // refused open while the service runs, leads to the elevated run, where the wait ends sooner,
    // at stop pending already: running, then stop pending takes 2 looks and no pause.
    case Ask::kStop: done = control.stopServiceFromTray(); break;
    // A service that opens counts as installed, even if its state cannot be read; only kRunning
    // counts as running, so start pending shows as not running.
    case Ask::kStatus: state = control.serviceStatus(); break;
  }

  if (c.failure) {
    EXPECT_FALSE(done.ok());
    EXPECT_EQ(done.message(), *c.failure);
  } else {
    EXPECT_TRUE(done.ok()) << done.message();
  }
  // Comparing the whole list also catches a second prompt: one call may ask for elevation once at
  // most.
  EXPECT_EQ(elevatedWords, c.elevatedWord.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{c.elevatedWord});
  EXPECT_EQ(services.queries + registryLookups, c.looks);
  EXPECT_EQ(services.starts, c.startsSent);
  EXPECT_EQ(services.stops, c.stopsSent);
  if (c.ask == Ask::kStatus) {
    EXPECT_EQ(state.installed, c.state.installed);
    EXPECT_EQ(state.running, c.state.running);
  }

  const std::vector<Clock::duration> pauses = clock.sleeps();
  // The length and the number together fix the wait: 900 pauses of 200 ms are the full three
  // minutes.
  for (Clock::duration pause : pauses) EXPECT_EQ(pause, milliseconds(200));
  EXPECT_EQ(pauses.size(), static_cast<size_t>(c.pauses));

  // Always the manager's plain connect access and this service's name; only
  // the first open asks for more than reading its state.
  for (platform::ManagerAccess access : services.accesses) EXPECT_EQ(access, platform::ManagerAccess::kConnect);
  for (const std::string& name : services.openedNames) EXPECT_EQ(name, kServiceName);
  // A refused connect leaves nothing to open, so front() would have no element; in every other
  // case an open is required.
  if (!c.script.connectRefused) {
    ASSERT_FALSE(services.openedRights.empty());
    EXPECT_EQ(services.openedRights.front(), firstRights(c.ask));
    // Polling with the first open's rights would be refused to the very users who had to elevate.
    for (size_t i = 1; i < services.openedRights.size(); ++i) {
      EXPECT_EQ(services.openedRights[i], platform::kQueryStatus) << "open " << i;
    }
  }
}

// The cases compare with message(), so a declined prompt must come back in these words, unchanged,
// and with no polling after it.
const Status kDeclined = Status::Unavailable("The operation was canceled by the user.");

// Start and stop treat error 5 differently: a start returns it, a stop elevates. When the manager
// cannot be reached, the registry has no run state to give, so an elevated start polls to its
// limit, 25 looks and 24 pauses, while an elevated stop is done at its first look, as not running
// is what it waits for.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayServiceControlTest,
    ::testing::Values(
        // Starting.
        ControlCase{.label = "start running on the third look",
                    .ask = Ask::kStart,
                    .script = {.states = {kStopped, kStartPending, kStartPending, kRunning}},
                    .looks = 4, .pauses = 2, .startsSent = 1},
        ControlCase{.label = "start already running counts as started",
                    .ask = Ask::kStart,
                    .script = {.startError = platform::kErrorServiceAlreadyRunning, .states = {kRunning}},
                    .looks = 2, .pauses = 0, .startsSent = 1},
        ControlCase{.label = "start refused for a disabled service is returned at once",
                    .ask = Ask::kStart,
                    .script = {.startError = 1058},
                    .failure = "error 1058", .looks = 1, .pauses = 0, .startsSent = 1},
        ControlCase{.label = "start access denied is returned without elevating",
                    .ask = Ask::kStart,
                    .script = {.startError = 5},
                    .failure = "error 5", .looks = 1, .pauses = 0, .startsSent = 1},
        ControlCase{.label = "start never running succeeds after 25 looks",
                    .ask = Ask::kStart,
                    .script = {.states = {kStartPending}},
                    .looks = 26, .pauses = kGaveUp, .startsSent = 1},
        ControlCase{.label = "start a failed query is not running yet",
                    .ask = Ask::kStart,
                    .script = {.states = {kStopped, kQueryFails, kQueryFails, kRunning}},
                    .looks = 4, .pauses = 2, .startsSent = 1},
        ControlCase{.label = "start of a stopping service waits for the stop then starts",
                    .ask = Ask::kStart,
                    .script = {.states = {kStopPending, kStopPending, kStopPending, kStopped, kStartPending, kRunning}},
                    .looks = 6, .pauses = 3, .startsSent = 1},
        ControlCase{.label = "start open refused elevates and reads the status",
                    .ask = Ask::kStart,
                    .script = {.refusedRights = platform::kStart, .states = {kStopped, kStopped, kStartPending, kRunning}},
                    .elevatedWord = "start", .looks = 4, .pauses = 3},
        ControlCase{.label = "start connect refused elevates and asks the registry",
                    .ask = Ask::kStart,
                    .script = {.connectRefused = true},
                    .elevatedWord = "start", .looks = 25, .pauses = kGaveUp},
        ControlCase{.label = "start elevation declined is returned at once",
                    .ask = Ask::kStart,
                    .script = {.refusedRights = platform::kStart},
                    .elevation = kDeclined,
                    .elevatedWord = "start", .failure = kDeclined.message(), .looks = 0, .pauses = 0},
        // Stopping.
        ControlCase{.label = "stop already stopped sends no stop",
                    .ask = Ask::kStop,
                    .script = {.states = {kStopped}},
                    .looks = 1, .pauses = 0},
        ControlCase{.label = "stop stopped on the third look",
                    .ask = Ask::kStop,
                    .script = {.states = {kRunning, kStopPending, kStopPending, kStopped}},
                    .looks = 4, .pauses = 2, .stopsSent = 1},
        ControlCase{.label = "stop never stopped succeeds once the drain limit has passed",
                    .ask = Ask::kStop,
                    .script = {.states = {kRunning}},
                    .looks = 2 + kDrainPauses, .pauses = kDrainPauses, .stopsSent = 1},
        ControlCase{.label = "stop already stopping waits and sends no second stop",
                    .ask = Ask::kStop,
                    .script = {.states = {kStopPending, kStopPending, kStopped}},
                    .looks = 3, .pauses = 1},
        ControlCase{.label = "stop already stopping waits without elevating when this user may not stop",
                    .ask = Ask::kStop,
                    .script = {.refusedRights = platform::kStop, .states = {kStopPending, kStopPending, kStopped}},
                    .looks = 3, .pauses = 1},
        ControlCase{.label = "stop refused elevates and waits until not running",
                    .ask = Ask::kStop,
                    .script = {.stopError = 5, .states = {kRunning, kRunning, kRunning, kStopped}},
                    .elevatedWord = "stop", .looks = 4, .pauses = 2, .stopsSent = 1},
        ControlCase{.label = "stop open refused elevates stop pending is not running",
                    .ask = Ask::kStop,
                    .script = {.refusedRights = platform::kStop, .states = {kRunning, kStopPending}},
                    .elevatedWord = "stop", .looks = 2, .pauses = 0},
        ControlCase{.label = "stop open refused elevates and gives up at the drain limit",
                    .ask = Ask::kStop,
                    .script = {.refusedRights = platform::kStop, .states = {kRunning}},
                    .elevatedWord = "stop", .looks = 2 + kDrainPauses, .pauses = kDrainPauses},
        ControlCase{.label = "stop connect refused elevates the registry says not running",
                    .ask = Ask::kStop,
                    .script = {.connectRefused = true},
                    .elevatedWord = "stop", .looks = 1, .pauses = 0},
        ControlCase{.label = "stop elevation declined is returned at once",
                    .ask = Ask::kStop,
                    .script = {.stopError = 5, .states = {kRunning}},
                    .elevation = kDeclined,
                    .elevatedWord = "stop", .failure = kDeclined.message(), .looks = 1, .pauses = 0, .stopsSent = 1},
        // The state the tray shows.
        ControlCase{.label = "status running",
                    .ask = Ask::kStatus,
                    .script = {.states = {kRunning}},
                    .looks = 1, .state = {true, true}},
        ControlCase{.label = "status stopped",
                    .ask = Ask::kStatus,
                    .script = {.states = {kStopped}},
                    .looks = 1, .state = {true, false}},
        ControlCase{.label = "status start pending is not running",
                    .ask = Ask::kStatus,
                    .script = {.states = {kStartPending}},
                    .looks = 1, .state = {true, false}},
        ControlCase{.label = "status query fails installed not running",
                    .ask = Ask::kStatus,
                    .script = {.states = {kQueryFails}},
                    .looks = 1, .state = {true, false}},
        ControlCase{.label = "status connect refused key in the registry",
                    .ask = Ask::kStatus,
                    .script = {.connectRefused = true},
                    .looks = 1, .state = {true, false}},
        ControlCase{.label = "status connect refused no key",
                    .ask = Ask::kStatus,
                    .script = {.connectRefused = true},
                    .registryHasService = false,
                    .looks = 1, .state = {false, false}},
        ControlCase{.label = "status open refused key in the registry",
                    .ask = Ask::kStatus,
                    .script = {.refusedRights = platform::kQueryStatus},
                    .looks = 1, .state = {true, false}},
        ControlCase{.label = "status open refused no key",
                    .ask = Ask::kStatus,
                    .script = {.refusedRights = platform::kQueryStatus},
                    .registryHasService = false,
                    .looks = 1, .state = {false, false}}),
    testing::LabelAsName());

}  // namespace
}  // namespace velmo

// The steps the installer package runs around its work on the program
// folder: a sale under way is answered before anything is replaced, a
// service that does not stop fails the installation before anything
// changed, and a failed installation leaves the program, the .env and a
// running service as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/scripted_services.h"
#include "support/temp_dir.h"
#include "winsvc/installer_steps.h"

namespace velmo::installer_steps_test {
namespace {

namespace fs = std::filesystem;
using platform::ServiceRunState;
using testing::ScriptedServiceSystem;
using Script = ScriptedServiceSystem::Script;
using std::chrono::seconds;

constexpr auto kRunning = ServiceRunState::kRunning;
constexpr auto kStopped = ServiceRunState::kStopped;
constexpr auto kStopPending = ServiceRunState::kStopPending;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Each test gets a fresh folder holding an old program and an old .env, and a fake clock by which
// the waits are measured. The service's behaviour comes from the script that each test passes to
// system().
class InstallerSteps : public ::testing::Test {
 protected:
  InstallerSteps() {
    writeFile(dir / "velmo-zel4-sidecar.exe", "old program");
    writeFile(dir / ".env", "VELMO_ZEL4_BRIDGE_API_KEY=old-key-of-the-shop\r\n");
  }

  // The callback stands in for ending the running copies of a program. It notes the path it was
  // asked for and reads endResult when it is called, so a test makes this step fail by setting
  // endResult before running the step.
  InstallerStepSystem system(ScriptedServiceSystem& services) {
    return {services, clock, [this](const fs::path& program) {
              ended.push_back(program);
              return endResult;
            }};
  }

  // What the installer itself does between the steps.
  void installerReplacesTheFiles() {
    writeFile(dir / "velmo-zel4-sidecar.exe", "new program");
    writeFile(dir / ".env", "VELMO_ZEL4_BRIDGE_API_KEY=new-key-of-the-shop\r\n");
  }

  testing::TempDir dir;
  testing::FakeClock clock;
  testing::LogCapture log;
  // Stays empty as long as no step has asked to end a program, which is how the tests prove that a
  // step stopped earlier.
  std::vector<fs::path> ended;
  Status endResult = Status::OK();
};

TEST_F(InstallerSteps, PreparingWaitsForTheSaleThenEndsTheTrayIconsAndKeepsTheFilesAside) {
  // The script is one look at a running service, 80 looks at a pending stop (80 x 500 ms = 40 s),
  // then stopped.
  std::vector<std::optional<ServiceRunState>> states = {kRunning};
  states.insert(states.end(), 80, kStopPending);  // 40 s of a sale's drain, a look every 500 ms
  states.push_back(kStopped);
  ScriptedServiceSystem services(Script{.states = states});
  const auto started = clock.now();

  Status prepared = prepareForInstaller(system(services), dir.path());

  ASSERT_TRUE(prepared.ok()) << prepared.message();
  // The stop is asked for once; the looks that follow only watch the state and don't repeat the
  // request.
  EXPECT_EQ(services.stops, 1);
  EXPECT_GE(clock.now() - started, seconds(40)) << "far beyond the installer's own 30 s wait";
  EXPECT_EQ(ended, std::vector<fs::path>{dir / "velmo-zel4-sidecar.exe"});
  EXPECT_EQ(readFile(dir / "velmo-zel4-sidecar.exe.previous"), "old program");
  EXPECT_EQ(readFile(dir / ".env.previous"), "VELMO_ZEL4_BRIDGE_API_KEY=old-key-of-the-shop\r\n");
  EXPECT_TRUE(log.contains("[INSTALL] the service stopped for the installer"));
}

TEST_F(InstallerSteps, AServiceThatDoesNotStopEndsTheInstallationBeforeAnythingChanged) {
  // The script holds no kStopped, so the wait has to give up by itself.
  ScriptedServiceSystem services(Script{.states = {kRunning, kStopPending}});

  Status prepared = prepareForInstaller(system(services), dir.path());

  ASSERT_FALSE(prepared.ok());
  EXPECT_NE(prepared.message().find("the service did not stop"), std::string::npos) << prepared.message();
  EXPECT_NE(prepared.message().find("nothing was changed"), std::string::npos) << prepared.message();
  // Shows the order of the steps: the service stops first, then the tray icons are ended, then the
  // files are copied aside. A failure at the first leaves the other two undone.
  EXPECT_TRUE(ended.empty()) << "no program was ended";
  EXPECT_FALSE(fs::exists(dir / "velmo-zel4-sidecar.exe.previous"));
  EXPECT_FALSE(fs::exists(dir / ".env.previous"));
}

TEST_F(InstallerSteps, AFirstInstallationHasNothingToStopOrKeep) {
  ScriptedServiceSystem services(Script{.installed = false});
  // A subfolder that doesn't exist yet, because the fixture has already put a program into dir
  // itself. Preparing must succeed without creating it.
  const fs::path folder = dir / "Velmo ZEL4 Sidecar";

  Status prepared = prepareForInstaller(system(services), folder);

  ASSERT_TRUE(prepared.ok()) << prepared.message();
  EXPECT_EQ(services.stops, 0);
  EXPECT_TRUE(ended.empty());
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(InstallerSteps, TrayIconsThatCannotBeClosedEndTheInstallationBeforeAnythingChanged) {
  // The service is already stopped, so only the failing callback can end the preparation.
  ScriptedServiceSystem services(Script{.states = {kStopped}});
  endResult = Status::IOError("process 4711: Access is denied.");

  Status prepared = prepareForInstaller(system(services), dir.path());

  ASSERT_FALSE(prepared.ok());
  // The cause has to come through in the step's own message, with the process number, for whoever
  // reads the installer's error.
  EXPECT_NE(prepared.message().find("process 4711: Access is denied."), std::string::npos) << prepared.message();
  EXPECT_FALSE(fs::exists(dir / ".env.previous"));
}

// The new version runs when the installation fails after it: it is stopped
// (its sale answered), the old program and .env come back, the service runs.
TEST_F(InstallerSteps, ARollbackPutsBackTheProgramAndTheEnvAndStartsTheService) {
  // Preparing has its own service system, so the one stop and one start counted below belong to
  // the rollback alone.
  ScriptedServiceSystem preparing(Script{.states = {kStopped}});
  ASSERT_TRUE(prepareForInstaller(system(preparing), dir.path()).ok());
  // Without new contents in place, the checks for the old ones would hold even if the rollback did
  // nothing.
  installerReplacesTheFiles();
  ScriptedServiceSystem services(Script{.states = {kRunning, kStopPending, kStopped}});

  Status rolledBack = rollBackInstaller(system(services), dir.path());

  ASSERT_TRUE(rolledBack.ok()) << rolledBack.message();
  EXPECT_EQ(readFile(dir / "velmo-zel4-sidecar.exe"), "old program");
  EXPECT_EQ(readFile(dir / ".env"), "VELMO_ZEL4_BRIDGE_API_KEY=old-key-of-the-shop\r\n");
  // The copy kept aside is used up by the rollback and doesn't stay behind in the folder.
  EXPECT_FALSE(fs::exists(dir / ".env.previous"));
  EXPECT_EQ(services.stops, 1);
  EXPECT_EQ(services.starts, 1);
}

TEST_F(InstallerSteps, ACommitKeepsTheNewFilesAndDropsWhatWasKeptAside) {
  ScriptedServiceSystem services(Script{.states = {kStopped}});
  ASSERT_TRUE(prepareForInstaller(system(services), dir.path()).ok());
  installerReplacesTheFiles();

  // Takes only the folder and no service system: a commit settles the files and leaves the service
  // alone.
  Status committed = commitInstaller(dir.path());

  ASSERT_TRUE(committed.ok()) << committed.message();
  EXPECT_EQ(readFile(dir / "velmo-zel4-sidecar.exe"), "new program");
  EXPECT_EQ(readFile(dir / ".env"), "VELMO_ZEL4_BRIDGE_API_KEY=new-key-of-the-shop\r\n");
  // With both copies gone there is nothing left to put back, so a commit belongs after the last
  // step that could still fail.
  EXPECT_FALSE(fs::exists(dir / "velmo-zel4-sidecar.exe.previous"));
  EXPECT_FALSE(fs::exists(dir / ".env.previous"));
}

// An older package's removal may end the service that the new one started.
TEST_F(InstallerSteps, FinishingStartsAStoppedServiceAndLeavesARunningOne) {
  ScriptedServiceSystem stopped(Script{.states = {kStopped}});
  ScriptedServiceSystem running(Script{.states = {kRunning}});
  ScriptedServiceSystem none(Script{.installed = false});

  EXPECT_TRUE(finishInstaller(system(stopped)).ok());
  EXPECT_TRUE(finishInstaller(system(running)).ok());
  // With no service installed there is nothing to start, and that counts as success.
  EXPECT_TRUE(finishInstaller(system(none)).ok());

  EXPECT_EQ(stopped.starts, 1);
  // A service already running gets no second start request.
  EXPECT_EQ(running.starts, 0);
}

}  // namespace
}  // namespace velmo::installer_steps_test

// The two tray icons' menus, driven as a user would through a scripted
// notification area, with a scripted service and virtual time.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/case_name.h"
#include "platform/utf8_path.h"
#include "support/journal.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/scripted_tray.h"
#include "tray/hosted_tray.h"
#include "tray/monitor_tray.h"
#include "tray/tray_seams.h"

namespace velmo {
namespace {

using testing::Journal;
using testing::ScriptedTray;

// Parentheses make forty bytes of value 7, which is where "icon 40 bytes" in the expected calls
// comes from; braces would make two bytes.
const IconBytes kIcon(40, 7);

// The installed service as the tray sees it. A start can be held until the
// test lets it finish, to click and tick while it runs.
class ScriptedService final : public ServiceControl {
 public:
  explicit ScriptedService(Journal& world) : world_(world) {}

  platform::ServiceState state{true, true};
  Status startResult;
  Status stopResult;

  platform::ServiceState serviceStatus() override {
    world_.add("status");
    std::lock_guard lock(mu_);
    return state;
  }
  Status startServiceFromTray() override {
    // Written before the lock and the wait, so a test can see that a start has begun while it is
    // still held.
    world_.add("start service");
    std::unique_lock lock(mu_);
    // Waiting gives up mu_, so serviceStatus() and letStartsFinish() can still take it during a
    // held start.
    changed_.wait(lock, [this] { return !holdStart_; });
    // A refused start leaves the state as it was, so the next status call still reports a stopped
    // service. Stopping follows the same rule.
    if (startResult.ok()) state.running = true;
    return startResult;
  }
  Status stopServiceFromTray() override {
    world_.add("stop service");
    std::lock_guard lock(mu_);
    if (stopResult.ok()) state.running = false;
    return stopResult;
  }

  void holdStarts() {
    std::lock_guard lock(mu_);
    holdStart_ = true;
  }
  void letStartsFinish() {
    std::lock_guard lock(mu_);
    holdStart_ = false;
    changed_.notify_all();
  }

 private:
  Journal& world_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool holdStart_ = false;
};

// What a tray does to the world outside its icon, in one ordered journal:
// HTTP requests, started programs, the service, the end of the process.
struct World {
  Journal journal;
  testing::ManualClock clock;
  std::function<IconBytes()> icon = [] { return kIcon; };

  // The callbacks capture this World, so it has to outlive the tray built from them. Ending the
  // process is only journalled: the code after it keeps running and the test can look at the
  // result. The icon function is looked up when called, so a test may replace it before starting
  // the tray.
  TraySeams seams(platform::TrayFacility& tray, const std::string& apiBase = "http://localhost:9092") {
    return {tray,
            clock,
            apiBase,
            [this](const std::string& base, const std::string& path) { journal.add("GET " + base + path); },
            [this](const std::string& target) {
              journal.add("open " + target);
              return Status::OK();
            },
            [this](int status) { journal.add("exit " + std::to_string(status)); },
            [this] { return icon(); },
            [this] { journal.add("unblock"); }};
  }
};

// ---------------------------------------------------------------- monitor

const std::vector<std::string> kMonitorMenuRunning = {
    "(disabled) Servis: Çalışıyor | ",
    "Servisi Durdur | Stop the Windows service — the tray stays open",
    "Servisi Yeniden Başlat | Stop and start the Windows service",
    "---",
    "Kilitle (ECR) | Lock ECR keypad",
    "Kilidi Aç (ECR) | Unlock ECR keypad",
    "---",
    "Open Log Viewer | Open live log stream in browser",
    "Open Log File | Open log file in Notepad",
    "---",
    "Simgeyi Kapat (Servis Çalışır) | Close the tray icon — the service keeps running",
    "Tamamen Kapat (Servisi Durdur) | Stop the Windows service and close the tray",
};

// Menu numbers as the menu shows them (separators not counted).
enum MonitorItem { kStatus = 1, kToggle, kRestart, kLock, kUnlock, kLogViewer, kLogFile, kCloseIcon, kStopAndClose };

// Other monitors of the same logon hold the mutex names in here.
struct Logon {
  std::mutex mu;
  std::set<std::string> mutexes;
  bool hold(const std::string& name) {
    std::lock_guard lock(mu);
    // True for the first holder of a name and false for a later one. Names are not given back, so
    // a monitor counts as present for the life of this Logon.
    return mutexes.insert(name).second;
  }
};

// The monitor runs on its own thread while the test clicks, moves the clock and reads the
// journals. The world is declared first because the service and the monitor refer to it, and
// stop() has joined the thread before any member is destroyed.
class MonitorTrayTest : public ::testing::Test {
 protected:
  World world;
  ScriptedService service{world.journal};
  ScriptedTray tray;
  Logon logon;
  testing::LogCapture log;
  std::unique_ptr<MonitorTray> monitor;
  std::thread runner;

  // Also covers a test that ended early on a failed assertion: destroying a thread that is still
  // joinable would terminate the process.
  ~MonitorTrayTest() override { stop(); }

  void start(const std::string& apiBase = "http://localhost:9092") {
    apiBase_ = apiBase;
    monitor = std::make_unique<MonitorTray>(world.seams(tray, apiBase), service,
                                            [this](const std::string& name) { return logon.hold(name); },
                                            std::filesystem::path("C:/Kasa"));
    runner = std::thread([this] { monitor->run(); });
    // ScriptedTray writes this line after the ready callback has returned, so the tests can read
    // what that callback built, such as the menu, without waiting further.
    ASSERT_TRUE(tray.calls.waitFor("ready done"));
  }

  void stop() {
    // Makes a second call harmless, and one from a test that never started a monitor.
    if (!runner.joinable()) return;
    tray.quit();
    // No test advances the virtual clock any more, so sleepers are let go before the join. The
    // monitor is destroyed last because run() works on it until the thread ends.
    world.clock.release();
    runner.join();
    monitor.reset();
  }

  // Lines of the world's journal from the given one on.
  std::vector<std::string> worldSince(std::size_t from) const {
    std::vector<std::string> lines = world.journal.lines();
    // The start is clamped to the number of lines, so a position past the end gives an empty list.
    // With five lines, from 3 gives the last two.
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end()};
  }

  // Once the event thread takes this click, everything before it was handled.
  void settle() {
    const std::string line = "open " + apiBase_ + "/logs";
    // The count is taken before the click, so an earlier opening of the log viewer is not mistaken
    // for this one. The click itself adds a line to the world's journal, which tests that compare
    // the journal up to its end have to expect.
    std::size_t seen = world.journal.count(line);
    ASSERT_TRUE(tray.click(tray.item(kLogViewer)));
    ASSERT_TRUE(world.journal.waitFor(line, seen + 1));
  }

 private:
  std::string apiBase_;
};

TEST_F(MonitorTrayTest, MenuInOrderWithTheRunningServicesStates) {
  start();

  EXPECT_EQ(tray.menu(), kMonitorMenuRunning);
  EXPECT_EQ(tray.tooltip(), "Velmo ZEL4 Sidecar — servis çalışıyor");
  // The icon comes first; the tooltip waits for the first refresh, which
  // follows the whole menu.
  std::vector<std::string> calls = tray.calls.lines();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "run");
  EXPECT_EQ(calls[1], "icon 40 bytes");
  EXPECT_EQ(calls[2], "item Servis: kontrol ediliyor… | ");
  auto lastItem = std::find(calls.begin(), calls.end(),
                            "item Tamamen Kapat (Servisi Durdur) | Stop the Windows service and close the tray");
  // Matches only at the start of the line, so "item tooltip ..." calls do not count. A missing
  // last item would leave lastItem at end() and fail the comparison below.
  auto firstTooltip = std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("tooltip ", 0) == 0; });
  EXPECT_LT(lastItem, firstTooltip);
  // The first status decides whether the service has to be asked to start; the second belongs to
  // the first refresh.
  EXPECT_EQ(world.journal.lines(), (std::vector<std::string>{"status", "unblock", "status"}));
}

struct RefreshCase {
  const char* label;
  platform::ServiceState state;
  const char* statusLine;
  const char* tooltip;
  const char* toggle;
  bool keypadEnabled;
};

class MonitorRefreshTest : public MonitorTrayTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(MonitorRefreshTest, StatusLineTooltipToggleAndKeypadFollowTheService) {
  const RefreshCase& c = GetParam();
  // Running at first, so that no start is requested at start-up; a stopped service would be
  // started and the case's state lost. The state under test is set afterwards and found by the
  // next tick.
  service.state = {true, true};
  start();
  service.state = c.state;

  // The ticker has to be asleep before the clock moves, otherwise it would begin its five seconds
  // after the advance and not wake.
  ASSERT_TRUE(world.clock.waitForSleepers(1));
  world.clock.advance(std::chrono::seconds(5));
  // Start-up has already set the running tooltip once, so that case waits for the second; the
  // stopped tooltip appears for the first time here.
  ASSERT_TRUE(tray.calls.waitFor(std::string("tooltip ") + c.tooltip, c.state.running ? 2 : 1));
  // The tooltip is only one step of the refresh; this waits until the rest of it is done before
  // the menu is read.
  settle();

  std::vector<std::string> menu = tray.menu();
  // Rows of menu() include separators, unlike the item numbers: row 3 is a separator, so the
  // keypad items are rows 4 and 5.
  EXPECT_EQ(menu[0], std::string("(disabled) ") + c.statusLine + " | ");
  EXPECT_EQ(menu[1], c.toggle);
  EXPECT_EQ(menu[2], "Servisi Yeniden Başlat | Stop and start the Windows service") << "never disabled";
  const std::string off = c.keypadEnabled ? "" : "(disabled) ";
  EXPECT_EQ(menu[4], off + "Kilitle (ECR) | Lock ECR keypad");
  EXPECT_EQ(menu[5], off + "Kilidi Aç (ECR) | Unlock ECR keypad");
  EXPECT_EQ(tray.tooltip(), c.tooltip);
}

INSTANTIATE_TEST_SUITE_P(
    States, MonitorRefreshTest,
    ::testing::Values(
        RefreshCase{"running", {true, true}, "Servis: Çalışıyor", "Velmo ZEL4 Sidecar — servis çalışıyor",
                    "Servisi Durdur | Stop the Windows service — the tray stays open", true},
        RefreshCase{"stopped", {true, false}, "Servis: DURDU",
                    "Velmo ZEL4 Sidecar — servis çalışmıyor (services.msc → DozarAdi4Sidecar)",
                    "Servisi Başlat | Start the Windows service", false},
        RefreshCase{"not_installed", {false, false}, "Servis: DURDU",
                    "Velmo ZEL4 Sidecar — servis çalışmıyor (services.msc → DozarAdi4Sidecar)",
                    "Servisi Başlat | Start the Windows service", false}),
    testing::LabelAsName());

struct ToggleCase {
  const char* label;
  bool runningBefore;
  bool fails;
  const char* progressLine;
  const char* serviceCall;
  const char* failureLog;  // nullptr when it succeeds
  const char* statusAfter;
  const char* toggleAfter;
};

class MonitorToggleTest : public MonitorTrayTest, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(MonitorToggleTest, ToggleStartsOrStopsAndShowsTheRealStateAfterwards) {
  const ToggleCase& c = GetParam();
  service.state = {true, c.runningBefore};
  // The conditional selects one of the two result fields to assign to, the one this case's click
  // will use.
  if (c.fails) (c.runningBefore ? service.stopResult : service.startResult) = Status::Unavailable("Erişim engellendi");
  // The monitor asks a stopped service to start first; it stays stopped here.
  if (!c.runningBefore) service.startResult = Status::Unavailable("Erişim engellendi");
  start();
  // In the plain start case the refusal is lifted only now: start-up was refused, the service is
  // still stopped, and the click finds a start that works.
  if (!c.runningBefore && !c.fails) service.startResult = Status::OK();
  // Taken after start-up, so its own status and start calls do not show up in the comparison.
  std::size_t before = world.journal.lines().size();

  ASSERT_TRUE(tray.click(tray.item(kToggle)));
  settle();

  std::vector<std::string> calls = worldSince(before);
  ASSERT_GE(calls.size(), 3u);
  // The toggle asks for the current state before it acts, and that answer decides between stopping
  // and starting.
  EXPECT_EQ(calls[0], "status");
  EXPECT_EQ(calls[1], c.serviceCall);
  EXPECT_EQ(calls[2], "status") << "refreshed afterwards";
  // The progress text is replaced by the refresh that follows, so it can be checked only in the
  // recorded calls, not in the final menu.
  EXPECT_TRUE(tray.calls.waitFor(std::string("title Servis: ") + (c.runningBefore ? "Çalışıyor" : "DURDU") + " -> " +
                                 c.progressLine));
  EXPECT_EQ(tray.menu()[0], std::string("(disabled) ") + c.statusAfter + " | ");
  EXPECT_EQ(tray.menu()[1], c.toggleAfter);
  if (c.failureLog != nullptr) {
    EXPECT_TRUE(log.contains(c.failureLog)) << c.failureLog;
  } else {
    // In the start case this includes the start refused during start-up, which must not be logged
    // under this prefix.
    EXPECT_FALSE(log.contains("[TRAY] servis"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorToggleTest,
    ::testing::Values(
        ToggleCase{"stop", true, false, "Servis: durduruluyor…", "stop service", nullptr, "Servis: DURDU",
                   "Servisi Başlat | Start the Windows service"},
        ToggleCase{"start", false, false, "Servis: başlatılıyor…", "start service", nullptr, "Servis: Çalışıyor",
                   "Servisi Durdur | Stop the Windows service — the tray stays open"},
        ToggleCase{"stop_refused", true, true, "Servis: durduruluyor…", "stop service",
                   "[TRAY] servis durdurulamadı: Erişim engellendi", "Servis: Çalışıyor",
                   "Servisi Durdur | Stop the Windows service — the tray stays open"},
        ToggleCase{"start_refused", false, true, "Servis: başlatılıyor…", "start service",
                   "[TRAY] servis başlatılamadı: Erişim engellendi", "Servis: DURDU",
                   "Servisi Başlat | Start the Windows service"}),
    testing::LabelAsName());

TEST_F(MonitorTrayTest, RestartStopsPausesOneSecondAndStarts) {
  start();
  std::size_t before = world.journal.lines().size();
  // With the ticker counted as the first sleeper, the second one awaited below can only be the
  // restart's pause.
  ASSERT_TRUE(world.clock.waitForSleepers(1));  // the ticker
  const auto clicked = world.clock.now();

  ASSERT_TRUE(tray.click(tray.item(kRestart)));
  ASSERT_TRUE(world.journal.waitFor("stop service"));
  EXPECT_TRUE(tray.calls.waitFor("title Servis: Çalışıyor -> Servis: yeniden başlatılıyor…"));
  // The pause has to have begun before the clock moves, or the second would pass without it.
  ASSERT_TRUE(world.clock.waitForSleepers(2));
  EXPECT_EQ(world.journal.count("start service"), 0u) << "not before the pause";
  // One second ends the pause but not the ticker's five, so no tick adds a refresh of its own.
  world.clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(world.journal.waitFor("start service"));
  settle();

  EXPECT_EQ(world.clock.now() - clicked, std::chrono::seconds(1));
  std::vector<std::string> calls = worldSince(before);
  // Unlike the toggle, a restart does not ask for the state first; the only status is the refresh
  // at the end.
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
            (std::vector<std::string>{"stop service", "start service", "status"}));
  EXPECT_EQ(tray.menu()[0], "(disabled) Servis: Çalışıyor | ");
}

TEST_F(MonitorTrayTest, RestartThatCannotStartIsLogged) {
  start();
  // Set after start-up. The stop still succeeds and only the start is refused, so the service ends
  // up stopped and the menu has to say so.
  service.startResult = Status::Unavailable("hizmet devre dışı");
  ASSERT_TRUE(world.clock.waitForSleepers(1));
  ASSERT_TRUE(tray.click(tray.item(kRestart)));
  ASSERT_TRUE(world.clock.waitForSleepers(2));
  world.clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(world.journal.waitFor("start service"));
  settle();
  EXPECT_TRUE(log.contains("[TRAY] servis başlatılamadı: hizmet devre dışı"));
  EXPECT_EQ(tray.menu()[0], "(disabled) Servis: DURDU | ");
}

TEST_F(MonitorTrayTest, CloseIconLeavesTheServiceRunning) {
  start();
  std::size_t before = world.journal.lines().size();
  ASSERT_TRUE(tray.click(tray.item(kCloseIcon)));
  ASSERT_TRUE(world.journal.waitFor("exit 0"));
  // The single new line shows that the service was neither stopped nor asked for its state.
  EXPECT_EQ(worldSince(before), (std::vector<std::string>{"exit 0"}));
  // Counted before the fixture's stop() adds a quit of its own.
  EXPECT_EQ(tray.calls.count("quit"), 1u);
}

TEST_F(MonitorTrayTest, StopAndCloseStopsTheServiceBeforeTheIconGoes) {
  start();
  std::size_t before = world.journal.lines().size();
  ASSERT_TRUE(tray.click(tray.item(kStopAndClose)));
  ASSERT_TRUE(world.journal.waitFor("exit 0"));
  // Puts the service stop before the end of the process. The icon's calls are in a separate
  // journal, so their order is checked there, by the progress title coming before quit.
  EXPECT_EQ(worldSince(before), (std::vector<std::string>{"stop service", "exit 0"}));
  std::vector<std::string> calls = tray.calls.lines();
  auto stopping = std::find(calls.begin(), calls.end(), "title Servis: Çalışıyor -> Servis: durduruluyor…");
  auto quit = std::find(calls.begin(), calls.end(), "quit");
  // A missing progress title would leave stopping at end() and fail here; a missing quit is caught
  // by the next check.
  EXPECT_LT(stopping, quit);
  EXPECT_NE(quit, calls.end());
}

TEST_F(MonitorTrayTest, ClicksDuringAServiceStartAreIgnored) {
  service.state = {true, false};
  // Refused at start-up, so the service is still stopped when the toggle is clicked.
  service.startResult = Status::Unavailable("later");
  start();
  service.startResult = Status::OK();
  // Only after start(): the start requested at start-up would otherwise be held as well, and the
  // menu would not appear.
  service.holdStarts();
  std::size_t before = world.journal.lines().size();

  ASSERT_TRUE(tray.click(tray.item(kToggle)));
  // The first such line came from start-up; the second shows that the clicked start is now being
  // held.
  ASSERT_TRUE(world.journal.waitFor("start service", 2));
  // clickOnce, because click() would go on trying for ten seconds while the start is held.
  EXPECT_FALSE(tray.clickOnce(tray.item(kToggle)));
  EXPECT_FALSE(tray.clickOnce(tray.item(kRestart)));
  EXPECT_FALSE(tray.clickOnce(tray.item(kStopAndClose)));
  service.letStartsFinish();
  settle();

  // The three refused clicks leave no trace, neither now nor after the start has finished. The
  // last line is settle()'s own click.
  EXPECT_EQ(worldSince(before), (std::vector<std::string>{
                                    "status", "start service", "status",
                                    "open http://localhost:9092/logs"}));
}

TEST_F(MonitorTrayTest, TicksDuringAServiceStartAreHandledOnceAfterIt) {
  service.state = {true, false};
  service.startResult = Status::Unavailable("later");
  start();
  service.startResult = Status::OK();
  service.holdStarts();
  ASSERT_TRUE(tray.click(tray.item(kToggle)));
  ASSERT_TRUE(world.journal.waitFor("start service", 2));
  // Taken while the start is held, so the lines before it, the toggle's status and start, are left
  // out.
  std::size_t before = world.journal.lines().size();

  for (int due = 0; due < 4; ++due) {
    // Read before the advance: one more sleep call proves that the ticker woke and went back to
    // sleep. Without that wait, several advances could pass as a single tick.
    int sleeps = world.clock.sleepCalls();
    world.clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(world.clock.waitForSleepCalls(sleeps + 1)) << "the ticker posted and sleeps again";
  }
  service.letStartsFinish();
  settle();

  // The refresh after the start, then one for all four ticks.
  EXPECT_EQ(worldSince(before), (std::vector<std::string>{
                                    "status", "status",
                                    "open http://localhost:9092/logs"}));
}

TEST_F(MonitorTrayTest, KeypadAndLogItemsGoToTheConfiguredPortAndTheServiceLog) {
  // A port other than the fixture's default, so an address that ignored the setting would show.
  ASSERT_EQ(localApiBase(9193), "http://localhost:9193");
  start(localApiBase(9193));

  // click() repeats until each item is taken, so the actions reach the journal in this order and
  // waiting for the last one covers all four.
  for (MonitorItem item : {kLock, kUnlock, kLogViewer, kLogFile}) ASSERT_TRUE(tray.click(tray.item(item)));
  // The folder's own separator on each system: C:/Kasa\velmo-zel4-sidecar.log on Windows.
  const std::string logFile =
      "open " + platform::pathToUtf8(std::filesystem::path("C:/Kasa") / "velmo-zel4-sidecar.log");
  ASSERT_TRUE(world.journal.waitFor(logFile));

  std::vector<std::string> calls = world.journal.lines();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
            (std::vector<std::string>{"GET http://localhost:9193/api/lock", "GET http://localhost:9193/api/unlock",
                                      "open http://localhost:9193/logs",
                                      logFile}))
      << "no refresh after them either";
}

TEST_F(MonitorTrayTest, StoppedServiceIsAskedToStartBeforeTheMenuShows) {
  service.state = {true, false};
  start();
  std::vector<std::string> calls = world.journal.lines();
  ASSERT_GE(calls.size(), 4u);
  // The start succeeds here, so the first refresh already sees a running service and the toggle
  // offers to stop it.
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
            (std::vector<std::string>{"status", "start service", "unblock", "status"}));
  EXPECT_EQ(tray.menu()[1], "Servisi Durdur | Stop the Windows service — the tray stays open");
}

TEST_F(MonitorTrayTest, SecondMonitorInTheSameLogonEndsAtOnce) {
  start();
  // On Windows the Local prefix keeps the name within one logon session.
  ASSERT_EQ(logon.mutexes, (std::set<std::string>{"Local\\DozarAdi4SidecarTray"}));

  World otherWorld;
  ScriptedService otherService{otherWorld.journal};
  ScriptedTray otherTray;
  // It shares only the logon with the first monitor. A world and a tray of its own keep its calls
  // out of the first one's journals.
  MonitorTray second(otherWorld.seams(otherTray), otherService,
                     [this](const std::string& name) { return logon.hold(name); }, "C:/Kasa");
  // Runs on the test's own thread, as it has to return by itself; nothing here would tell the
  // second tray to quit.
  second.run();

  EXPECT_TRUE(otherTray.calls.lines().empty()) << "no icon";
  // The state is asked for, but neither "unblock" nor a start follows.
  EXPECT_EQ(otherWorld.journal.lines(), (std::vector<std::string>{"status"}));
  EXPECT_EQ(tray.menu(), kMonitorMenuRunning) << "the first stays";
}

TEST_F(MonitorTrayTest, PictureThatCannotBeMadeLeavesTheDefaultIcon) {
  // Replaced before start(), because the icon is set while the tray starts up.
  world.icon = [] { return IconBytes{}; };
  start();
  for (const std::string& call : tray.calls.lines()) EXPECT_NE(call.rfind("icon", 0), 0u) << call;
}

// ---------------------------------------------------------------- hosted

const std::vector<std::string> kHostedMenu = {
    "(disabled) Status: Running | ",
    "---",
    "Kilitle (ECR) | Lock ECR keypad",
    "Kilidi Aç (ECR) | Unlock ECR keypad",
    "---",
    "Open Log Viewer | Open live log stream in browser",
    "Open Log File | Open log file in Notepad",
    "---",
    "Exit | Stop Velmo ZEL4 Sidecar",
};

// Separators are not counted, so kHostedExit is 6 although it is the ninth row of the menu.
enum HostedItem { kHostedStatus = 1, kHostedLock, kHostedUnlock, kHostedLogViewer, kHostedLogFile, kHostedExit };

class HostedTrayTest : public ::testing::Test {
 protected:
  World world;
  ScriptedTray tray;
  testing::LogCapture log;
  std::string logFile = "C:\\Kasa\\velmo-zel4-sidecar.log";
  // Handed over when start() builds the tray, so a test that needs another server function has to
  // set it before that.
  std::function<void()> serve = [this] { world.journal.add("serve"); };
  std::unique_ptr<HostedTray> hosted;
  std::thread runner;

  ~HostedTrayTest() override { stop(); }

  void start(const std::string& apiBase = "http://localhost:9092") {
    hosted = std::make_unique<HostedTray>(world.seams(tray, apiBase), serve,
                                          [this] { world.journal.add("drain"); }, [this] { return logFile; });
    runner = std::thread([this] { hosted->run(); });
    ASSERT_TRUE(tray.calls.waitFor("ready done"));
  }

  void stop() {
    if (!runner.joinable()) return;
    tray.quit();
    runner.join();
    // The server's thread outlives the tray (it ends with the process); the
    // scripted one must be done with this fixture before it goes.
    EXPECT_TRUE(world.journal.waitFor("serve"));
    hosted.reset();
  }
};

TEST_F(HostedTrayTest, MenuInOrderUnderTheRunningTooltip) {
  start();
  EXPECT_EQ(tray.menu(), kHostedMenu);
  EXPECT_EQ(tray.tooltip(), "Velmo ZEL4 Sidecar — Running");
  std::vector<std::string> calls = tray.calls.lines();
  // The order differs from the monitor's: this tooltip is fixed and is set before the icon, with
  // no refresh to wait for.
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
            (std::vector<std::string>{"run", "tooltip Velmo ZEL4 Sidecar — Running", "icon 40 bytes"}));
  // Once "serve" is in the journal, whatever came before it is too, so the first line can be
  // checked.
  ASSERT_TRUE(world.journal.waitFor("serve"));
  EXPECT_EQ(world.journal.lines().front(), "unblock") << "download marks go before the server starts";
}

struct HostedActionCase {
  const char* label;
  HostedItem item;
  std::string logFile;
  std::string expected;
};

class HostedActionTest : public HostedTrayTest, public ::testing::WithParamInterface<HostedActionCase> {};

TEST_P(HostedActionTest, ItemReachesTheLocalApiOrStartsItsProgram) {
  const HostedActionCase& c = GetParam();
  // An empty path stands for a log file that was not opened; the item then opens the bare file
  // name.
  logFile = c.logFile;
  start(localApiBase(9300));
  ASSERT_TRUE(tray.click(tray.item(c.item)));
  EXPECT_TRUE(world.journal.waitFor(c.expected)) << c.expected;
}

INSTANTIATE_TEST_SUITE_P(
    Items, HostedActionTest,
    ::testing::Values(
        HostedActionCase{"lock", kHostedLock, "", "GET http://localhost:9300/api/lock"},
        HostedActionCase{"unlock", kHostedUnlock, "", "GET http://localhost:9300/api/unlock"},
        HostedActionCase{"log_viewer", kHostedLogViewer, "",
                         "open http://localhost:9300/logs"},
        HostedActionCase{"log_file", kHostedLogFile, "C:\\Temp\\velmo-zel4-sidecar.log",
                         "open C:\\Temp\\velmo-zel4-sidecar.log"},
        HostedActionCase{"log_file_not_opened", kHostedLogFile, "", "open velmo-zel4-sidecar.log"}),
    testing::LabelAsName());

TEST_F(HostedTrayTest, ExitDrainsTheServerThenEndsTheProcess) {
  start();
  // Without this wait "serve" could still arrive between the last two lines compared below. The
  // test joins the runner itself, so stop() returns early and does not wait for it either.
  ASSERT_TRUE(world.journal.waitFor("serve"));
  ASSERT_TRUE(tray.click(tray.item(kHostedExit)));
  ASSERT_TRUE(world.journal.waitFor("exit 0"));
  std::vector<std::string> calls = world.journal.lines();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), (std::vector<std::string>{"drain", "exit 0"}));
  EXPECT_EQ(tray.calls.count("quit"), 1u);
  // The log line is looked for only after run() has returned, because "exit 0" in the journal does
  // not show that the thread got that far.
  runner.join();
  EXPECT_TRUE(log.contains("Tray exited"));
}

TEST_F(HostedTrayTest, ServerThatFailsIsLoggedAndTheIconStays) {
  serve = [this] {
    // Journalled before the throw, since stop() waits for this line.
    world.journal.add("serve");
    throw std::runtime_error("listener exploded");
  };
  start();
  // The log is polled in real time for up to ten seconds, 1000 rounds of 10 ms, and the loop ends
  // as soon as the line is there.
  for (int i = 0; i < 1000 && !log.contains("[ERROR] Server panic: listener exploded"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(log.contains("[ERROR] Server panic: listener exploded"));
  // The click has to be answered after the server has failed, which shows that the exception ended
  // neither the tray nor the process.
  ASSERT_TRUE(tray.click(tray.item(kHostedLock)));
  EXPECT_TRUE(world.journal.waitFor("GET http://localhost:9092/api/lock"));
  EXPECT_EQ(tray.calls.count("quit"), 0u);
}

TEST_F(HostedTrayTest, WithoutANotificationAreaItServesInTheForeground) {
  tray.withoutNotificationArea();
  // Built here and run on the test's own thread. The fixture's runner never starts, so stop() has
  // nothing to do.
  HostedTray plain(world.seams(tray), serve, [] {}, [] { return std::string(); });
  plain.run();  // returns when serve does
  // The server function runs once, after "unblock"; neither a drain nor an exit follows.
  EXPECT_EQ(world.journal.lines(), (std::vector<std::string>{"unblock", "serve"}));
  EXPECT_TRUE(log.contains("[TRAY] no notification area here — serving in the foreground"));
}

TEST_F(HostedTrayTest, PictureThatCannotBeMadeLeavesTheDefaultIcon) {
  world.icon = [] { return IconBytes{}; };
  start();
  // An empty picture means that setIcon is not called at all, while the menu is still built in
  // full.
  for (const std::string& call : tray.calls.lines()) EXPECT_NE(call.rfind("icon", 0), 0u) << call;
  EXPECT_EQ(tray.menu(), kHostedMenu);
}

}  // namespace
}  // namespace velmo

/*
 * Shows the state of the installed service in a tray icon and turns menu clicks into service
 * commands. run starts a stopped service, claims the one icon of the logon and hands its thread to
 * the tray facility, which calls onMonitorReady to build the menu. Two threads follow: the ticker
 * only posts ticks, and the event thread takes ticks and clicks from events_ one after the other.
 * After the first refresh, state checks and commands run on the event thread alone, so busy_ needs
 * no lock.
 */
#include "tray/monitor_tray.h"

#include <chrono>

#include "logging/log_setup.h"
#include "logging/logger.h"
#include "platform/utf8_path.h"
#include "tray/tray_actions.h"

namespace velmo {
namespace {

// The Local prefix puts the mutex in the Windows session's own namespace, so users in other
// sessions can each have an icon.
constexpr const char* kLogonMutex = "Local\\DozarAdi4SidecarTray";
constexpr auto kTickEvery = std::chrono::seconds(5);
constexpr auto kRestartPause = std::chrono::seconds(1);

constexpr const char* kStopTooltip = "Stop the Windows service — the tray stays open";

}  // namespace

MonitorTray::MonitorTray(TraySeams seams, ServiceControl& service,
                         std::function<bool(const std::string&)> holdNamedMutex, std::filesystem::path programFolder)
    : seams_(std::move(seams)),
      service_(service),
      holdNamedMutex_(std::move(holdNamedMutex)),
      programFolder_(std::move(programFolder)) {}

MonitorTray::~MonitorTray() {
  // Set before the joins, as runTicker looks at it around each sleep. The join can still wait out
  // the sleep in progress, up to five seconds.
  stopping_ = true;
  events_.close();
  if (eventThread_.joinable()) eventThread_.join();
  if (ticker_.joinable()) ticker_.join();
}

void MonitorTray::run() {
  platform::ServiceState state = service_.serviceStatus();
  // Comes before the mutex check, so launching a second monitor still starts a stopped service. A
  // failed start does not keep the icon away.
  if (state.installed && !state.running) (void)service_.startServiceFromTray();
  if (!holdNamedMutex_(kLogonMutex)) return;
  seams_.unblockDir();
  Status shown = seams_.facility.run({[this] { onMonitorReady(); }, [] {},
                                      [this](platform::TrayItem item) { return events_.click(item); }});
  if (!shown.ok()) logf("[TRAY] %s", shown.message().c_str());
}

void MonitorTray::onMonitorReady() {
  platform::TrayFacility& tray = seams_.facility;
  if (IconBytes icon = seams_.iconBytes(); !icon.empty()) tray.setIcon(icon);

  status_ = tray.addMenuItem("Servis: kontrol ediliyor…", "");
  tray.disable(status_);
  toggle_ = tray.addMenuItem("Servisi Durdur", kStopTooltip);
  restart_ = tray.addMenuItem("Servisi Yeniden Başlat", "Stop and start the Windows service");
  tray.addSeparator();
  const KeypadItems keypad = addKeypadItems(tray);
  lock_ = keypad.lock;
  unlock_ = keypad.unlock;
  tray.addSeparator();
  const LogItems logs = addLogItems(tray);
  logViewer_ = logs.viewer;
  logFile_ = logs.file;
  tray.addSeparator();
  closeIcon_ = tray.addMenuItem("Simgeyi Kapat (Servis Çalışır)", "Close the tray icon — the service keeps running");
  stopAndClose_ = tray.addMenuItem("Tamamen Kapat (Servisi Durdur)", "Stop the Windows service and close the tray");

  busy_ = false;
  // Runs before either thread exists, so it cannot meet the event thread in busy_ or the menu.
  refresh();
  ticker_ = std::thread([this] { runTicker(); });
  eventThread_ = std::thread([this] { handleEvents(); });
}

void MonitorTray::refresh() {
  if (busy_) return;
  platform::TrayFacility& tray = seams_.facility;
  if (service_.serviceStatus().running) {
    tray.setTitle(status_, "Servis: Çalışıyor");
    tray.setTooltip("Velmo ZEL4 Sidecar — servis çalışıyor");
    tray.setTitle(toggle_, "Servisi Durdur");
    tray.setItemTooltip(toggle_, kStopTooltip);
    tray.enable(lock_);
    tray.enable(unlock_);
  } else {
    tray.setTitle(status_, "Servis: DURDU");
    tray.setTooltip("Velmo ZEL4 Sidecar — servis çalışmıyor (services.msc → DozarAdi4Sidecar)");
    tray.setTitle(toggle_, "Servisi Başlat");
    tray.setItemTooltip(toggle_, "Start the Windows service");
    // The keypad requests go to the service's own API, which cannot answer while the service is
    // stopped.
    tray.disable(lock_);
    tray.disable(unlock_);
  }
}

void MonitorTray::runTicker() {
  while (!stopping_) {
    seams_.clock.sleepFor(kTickEvery);
    // stopping_ may have been set during the sleep, and then no further tick is wanted.
    if (stopping_) return;
    events_.tick();
  }
}

void MonitorTray::handleEvents() {
  for (TrayEvent event = events_.next(); event.kind != TrayEvent::Kind::kClosed; event = events_.next()) {
    if (event.kind == TrayEvent::Kind::kTick) {
      refresh();
    } else {
      handle(event.item);
    }
  }
}

void MonitorTray::handle(platform::TrayItem item) {
  if (item == toggle_) {
    toggleService();
  } else if (item == restart_) {
    restartService();
  } else if (item == lock_) {
    requestKeypadLock(seams_);
  } else if (item == unlock_) {
    requestKeypadUnlock(seams_);
  } else if (item == logViewer_) {
    openLogViewer(seams_);
  } else if (item == logFile_) {
    openLogFile(seams_, platform::pathToUtf8(programFolder_ / kLogFileName));
  } else if (item == closeIcon_) {
    closeIcon();
  } else if (item == stopAndClose_) {
    stopServiceAndClose();
  }
}

void MonitorTray::toggleService() {
  if (busy_) return;
  busy_ = true;
  if (service_.serviceStatus().running) {
    seams_.facility.setTitle(status_, "Servis: durduruluyor…");
    // A failure is only logged; the refresh at the end reads the state again and shows what the
    // service really does.
    if (Status stopped = service_.stopServiceFromTray(); !stopped.ok()) {
      logf("[TRAY] servis durdurulamadı: %s", stopped.message().c_str());
    }
  } else {
    seams_.facility.setTitle(status_, "Servis: başlatılıyor…");
    if (Status started = service_.startServiceFromTray(); !started.ok()) {
      logf("[TRAY] servis başlatılamadı: %s", started.message().c_str());
    }
  }
  // Cleared first, because refresh returns at once while busy_ is set and the in-progress title
  // would stay until a later tick.
  busy_ = false;
  refresh();
}

void MonitorTray::restartService() {
  if (busy_) return;
  busy_ = true;
  seams_.facility.setTitle(status_, "Servis: yeniden başlatılıyor…");
  (void)service_.stopServiceFromTray();
  // The start follows even when the stop reported a failure, so a service that was already stopped
  // is started too.
  seams_.clock.sleepFor(kRestartPause);
  if (Status started = service_.startServiceFromTray(); !started.ok()) {
    logf("[TRAY] servis başlatılamadı: %s", started.message().c_str());
  }
  busy_ = false;
  refresh();
}

// The service is not touched: it keeps serving the back office.
void MonitorTray::closeIcon() {
  seams_.facility.quit();
  seams_.endProcess(0);
}

void MonitorTray::stopServiceAndClose() {
  // Not cleared again, as the process ends below.
  busy_ = true;
  seams_.facility.setTitle(status_, "Servis: durduruluyor…");
  (void)service_.stopServiceFromTray();
  seams_.facility.quit();
  seams_.endProcess(0);
}

}  // namespace velmo

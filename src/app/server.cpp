#include "app/server.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <httplib.h>

#include "config/config.h"
#include "app/http/front_door.h"
#include "app/http/http_listener.h"
#include "app/http/pipeline.h"
#include "app/routes.h"
#include "app/services.h"
#include "driver/velmo_ext.h"
#include "logging/failure_log.h"
#include "logging/logger.h"
#include "periodic_task.h"
#include "platform/clock.h"
#include "platform/file_access.h"
#include "platform/utf8_path.h"
#include "store/pair_store.h"
#include "version.h"

namespace velmo {
namespace {

void logListenerLines(const Config& config) {
  const bool autoDetected = detectsListenAddress(config.pairing.listenAddr);
  const std::string listenAddr = listenAddressOrDetect(config.pairing.listenAddr);

  logf("Velmo ZEL4 Sidecar v%s starting on :%d", kVersion, config.port);
  logf("DB path: %s", platform::pathToUtf8(config.dbPath).c_str());
  logf("ECR listener: %s:%d (applicationNo=%u)", listenAddr.c_str(), config.pairing.listenPort,
       config.pairing.applicationNo);
  if (autoDetected) {
    logf("NOTE: LISTEN_ADDR not set — using auto-detected %s. If /api/pair fails with VZ4_TIMEOUT, set LISTEN_ADDR "
         "in .env to the exact IP the ECR dials (the IP in the device's Uygulama Eşle entry).",
         listenAddr.c_str());
  }
}

// Work beside the requests goes on after a failure of one pass.
std::function<void()> guarded(const char* what, std::function<void()> work) {
  return [what, work = std::move(work)] {
    try {
      work();
    } catch (...) {
      logCaughtException(what);
    }
  };
}

// The composition root: the one owner of the store, the binding, the
// services, the threads beside the requests and the listener, for the life
// of the process. It starts what runs and stops all it started.
class Sidecar {
 public:
  explicit Sidecar(const Config& config) : config_(config), clock_(systemClock()) {
    refuseUntrustedPairingFile();
    Result<std::unique_ptr<Store>> store = NewStore(config_.dbPath, clock_);
    if (!store.ok()) fatalf("%s", store.status().message().c_str());
    store_ = std::move(store).value();
    ecr_ = NewVelmoExt(config_.dllPath);
    services_ = std::make_unique<Services>(*store_, *ecr_, config_, clock_);
  }

  void start() {
    if (Status loaded = ecr_->Load(); !loaded.ok()) {
      logf("[DLL] WARNING: %s (place velmoext.dll next to the exe or set VELMOEXT_DLL_PATH)",
           loaded.message().c_str());
    }
    services_->connection.restoreStoredPairing();
    services_->keypad.applyLockState();
    KeypadLock& keypad = services_->keypad;
    keypadKeeper_.emplace(clock_, KeypadLock::kKeeperPeriod, guarded("lock keeper", [&keypad] { keypad.keeperPass(); }));
    KeyedSales& keyedSales = services_->keyedSales;
    SaleEngine& engine = services_->saleEngine;
    keyedSales.prepareRecords();
    keyedSaleUpkeep_.emplace(clock_, KeyedSales::kExpiryPeriod,
                             guarded("sale record expiry", [&keyedSales] { keyedSales.removeExpired(); }),
                             guarded("settling interrupted sales", [&engine] { engine.settleLeftovers(); }));
    listener_ = std::make_unique<Listener>([this] { return openFrontDoor(); }, config_.port);
  }

  // Any end of listening but a closing on purpose ends the process at once,
  // whatever connections are still open, so a service manager can start it
  // again.
  void run() {
    logListenerLines(config_);
    {
      std::lock_guard lock(servingMu_);
      serving_ = true;
    }
    Status stopped = listener_->run();
    {
      std::lock_guard lock(servingMu_);
      serving_ = false;
    }
    servingEnded_.notify_all();
    if (!stopped.ok()) fatalf("server failed: %s", stopped.message().c_str());
  }

  void drain() {
    listener_->close();
    // Seen before the keeper is joined: a keeper pass may itself be waiting
    // behind the operation's driver call, and the operation may end meanwhile.
    if (services_->saleLock.busy()) logf("[SHUTDOWN] waiting for the register operation under way to end");
    stopWorkBeside();
    // The listening returns once every request it took has been answered:
    // the operation under way, and those queued behind it on the sale lock,
    // each in its turn. A client that does not take its answer is cut off by
    // the write limit.
    {
      std::unique_lock lock(servingMu_);
      servingEnded_.wait(lock, [this] { return !serving_; });
    }
    registerHeld_ = services_->saleLock.hold();
    logf("[SHUTDOWN] no register operation runs; stopping");
  }

  void close() {
    stopWorkBeside();
    store_->Close();
  }

 private:
  // The pairing names the register and where the driver listens for it, and
  // the keyed sales' records decide whether a sale is sold again: a file that
  // others than administrators may change (or replace, through its folder)
  // is not one the service may act on. A folder still to be made is made
  // by the store, the program's own.
  void refuseUntrustedPairingFile() {
    if (Status only = platform::checkOnlyAdministratorsMayChange(platform::localFileAccess(), config_.dbPath);
        !only.ok()) {
      fatalf("[STARTUP] pairing file refused: %s; set SIDECAR_DB to a file in a folder only administrators may "
             "change, or leave it unset",
             only.message().c_str());
    }
  }

  std::unique_ptr<FrontDoor> openFrontDoor() {
    Monitoring& monitoring = services_->monitoring;
    auto door = std::make_unique<FrontDoor>(config_.limits, clock_, monitoring.connectionTally());
    configureListener(*door);
    installLoggingMiddleware(*door, [&monitoring](const RouteRule* route, const httplib::Response& answer) {
      monitoring.requestEnded(routeName(route), answer.status);
    });
    registerRoutes(*door, *services_);
    return door;
  }

  // A drained program calls the register no more: the keeper and the upkeep
  // have returned from their last pass.
  void stopWorkBeside() {
    if (keypadKeeper_) keypadKeeper_->stop();
    if (keyedSaleUpkeep_) keyedSaleUpkeep_->stop();
  }

  const Config config_;
  Clock& clock_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<VelmoExt> ecr_;
  std::unique_ptr<Services> services_;
  std::optional<PeriodicTask> keypadKeeper_;
  std::optional<PeriodicTask> keyedSaleUpkeep_;
  std::unique_ptr<Listener> listener_;
  std::mutex servingMu_;
  std::condition_variable servingEnded_;
  bool serving_ = false;  // guarded by servingMu_
  // Held from a drain to the end of the process.
  std::unique_lock<std::mutex> registerHeld_;
};

}  // namespace

BuiltServer buildServer(const Config& config) {
  auto sidecar = std::make_shared<Sidecar>(config);
  sidecar->start();
  return {[sidecar] { sidecar->run(); }, [sidecar] { sidecar->close(); }, [sidecar] { sidecar->drain(); }};
}

}  // namespace velmo

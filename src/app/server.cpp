#include "app/server.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include <httplib.h>

#include "app/config.h"
#include "app/http/front_door.h"
#include "app/handler.h"
#include "app/http/http_listener.h"
#include "app/http/pipeline.h"
#include "app/routes.h"
#include "driver/velmo_ext.h"
#include "ecr/connection.h"
#include "store/pair_store.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/utf8_path.h"
#include "version.h"

namespace velmo {
namespace {

// Everything the running server holds; lives until the process ends.
struct ServerState {
  Config config;
  std::unique_ptr<Store> store;
  std::unique_ptr<VelmoExt> ecr;
  std::unique_ptr<Handler> handler;
  std::unique_ptr<Listener> listener;
  std::atomic<bool> serving{false};
  // Held from a drain to the end of the process.
  std::unique_lock<std::mutex> registerHeld;
};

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

std::unique_ptr<FrontDoor> openFrontDoor(ServerState& state) {
  auto door = std::make_unique<FrontDoor>(state.config.limits, systemClock());
  configureListener(*door);
  installLoggingMiddleware(*door);
  registerRoutes(*door, *state.handler);
  return door;
}

// Any end of listening but a closing on purpose ends the process at once,
// whatever connections are still open, so a service manager can start it again.
void serve(ServerState& state) {
  logListenerLines(state.config);
  state.serving = true;
  Status stopped = state.listener->run();
  state.serving = false;
  if (!stopped.ok()) fatalf("server failed: %s", stopped.message().c_str());
}

void drain(ServerState& state) {
  state.listener->close();
  state.handler->keypad().stopKeeper();
  if (state.handler->registerBusy()) logf("[SHUTDOWN] waiting for the register operation under way to end");
  state.registerHeld = state.handler->holdRegister();
  // The answer of the operation that just ended is written after the lock is
  // released; a client that does not take it is cut off by the write limit.
  Clock& clock = systemClock();
  const auto deadline = clock.now() + state.config.limits.writeTimeout + std::chrono::seconds(1);
  while (state.serving && clock.now() < deadline) clock.sleepFor(std::chrono::milliseconds(20));
  logf("[SHUTDOWN] no register operation runs; stopping");
}

}  // namespace

BuiltServer buildServer(const Config& config) {
  auto state = std::make_shared<ServerState>();
  state->config = config;
  Result<std::unique_ptr<Store>> store = NewStore(state->config.dbPath, systemClock());
  if (!store.ok()) fatalf("%s", store.status().message().c_str());
  state->store = std::move(store).value();
  state->ecr = NewVelmoExt(state->config.dllPath);
  state->handler = std::make_unique<Handler>(*state->store, *state->ecr, state->config, systemClock());

  if (Status loaded = state->ecr->Load(); !loaded.ok()) {
    logf("[DLL] WARNING: %s (place velmoext.dll next to the exe or set VELMOEXT_DLL_PATH)", loaded.message().c_str());
  }
  state->handler->connection().restoreStoredPairing();
  state->handler->keypad().applyLockState();
  state->handler->keypad().startKeeper();
  state->handler->keyedSales().startUpkeep();
  state->listener = std::make_unique<Listener>([raw = state.get()] { return openFrontDoor(*raw); }, state->config.port);

  return {[state] { serve(*state); }, [state] { state->store->Close(); }, [state] { drain(*state); }};
}

}  // namespace velmo

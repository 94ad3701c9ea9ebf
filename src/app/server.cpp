#include "app/server.h"

#include <memory>

#include <httplib.h>

#include "app/http_listener.h"
#include "app/pipeline.h"
#include "app/routes.h"
#include "driver/velmo_ext.h"
#include "ecr/connection.h"
#include "ecr/handler.h"
#include "ecr/keypad_lock.h"
#include "ecr/pair_store.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/config_env.h"
#include "version.h"

namespace velmo {
namespace {

// Everything the running server holds; lives until the process ends.
struct ServerState {
  std::filesystem::path dbPath;
  std::unique_ptr<Store> store;
  std::unique_ptr<VelmoExt> ecr;
  std::unique_ptr<Handler> handler;
  httplib::Server http;
};

void logListenerLines(const ServerState& state) {
  std::string listenAddr = env("LISTEN_ADDR", "");
  bool autoDetected = listenAddr.empty() || listenAddr == "0.0.0.0";
  if (autoDetected) listenAddr = detectPCIP();

  const Handler& h = *state.handler;
  logf("Velmo ZEL4 Sidecar v%s starting on :%d", kVersion, h.port);
  logf("DB path: %s", state.dbPath.string().c_str());
  logf("ECR listener: %s:%d (applicationNo=%u)", listenAddr.c_str(), h.listenPort, h.applicationNo);
  if (autoDetected) {
    logf("NOTE: LISTEN_ADDR not set — using auto-detected %s. If /api/pair fails with VZ4_TIMEOUT, set LISTEN_ADDR "
         "in .env to the exact IP the ECR dials (the IP in the device's Uygulama Eşle entry).",
         listenAddr.c_str());
  }
}

void serve(ServerState& state) {
  logListenerLines(state);
  if (auto error = bindAllInterfaces(state.http, state.handler->port)) fatalf("server failed: %s", error->c_str());
  if (!state.http.listen_after_bind()) fatalf("server failed: listener stopped");
}

}  // namespace

std::filesystem::path pairingFilePath(const std::filesystem::path& programPath) {
  std::filesystem::path path = env("SIDECAR_DB", (std::filesystem::path("data") / "sidecar.db").string());
  if (path.is_absolute()) return path;
  return programPath.parent_path() / path;
}

BuiltServer buildServer(const std::filesystem::path& programPath) {
  auto state = std::make_shared<ServerState>();
  int port = envInt("SIDECAR_PORT", 9092);
  state->dbPath = pairingFilePath(programPath);
  state->store = NewStore(state->dbPath);
  state->ecr = NewVelmoExt();
  state->handler = std::make_unique<Handler>(*state->store, *state->ecr, port, systemClock());

  if (auto error = state->ecr->Load()) {
    logf("[DLL] WARNING: %s (place velmoext.dll next to the exe or set VELMOEXT_DLL_PATH)", error->c_str());
  }
  restoreStoredPairing(*state->handler);
  state->handler->applyLockState();
  startLockKeeper(*state->handler);

  configureListener(state->http);
  installLoggingMiddleware(state->http);
  registerRoutes(state->http, *state->handler);

  return {[state] { serve(*state); }, [state] { state->store->Close(); }};
}

}  // namespace velmo

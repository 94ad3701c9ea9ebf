#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/velmo_ext.h"
#include "ecr/pair_store.h"
#include "platform/clock.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace velmo {

struct SaleRequest;  // the sale engine's request
struct SaleItem;

// A section as shown to clients.
struct SecOut {
  std::int32_t Section = 0;
  std::string Name;
  std::int32_t Rate = 0;

  nlohmann::ordered_json toJson() const;
};

// Reply of /api/pair.
struct PairResult {
  bool Success = false;
  std::string SerialNumber;
  std::vector<SecOut> Sections;
  std::string Error;
  std::string Code;
  std::int32_t Errno = 0;
  bool Retryable = false;

  nlohmann::ordered_json toJson() const;
};

using Req = httplib::Request;
using Res = httplib::Response;

// The one object behind all API routes, shared by every request worker and
// the lock keeper for the life of the process. Its methods live in the file
// of their capability (pairing, status, keypad lock, diagnostics, sale).
//
// Lock order: saleMu before lockMu, never the reverse; lockMu is never held
// during a driver call.
class Handler {
 public:
  Handler(Store& store, VelmoExt& ecr, int port, Clock& clock);

  Store& store;
  VelmoExt& ecr;
  Clock& clock;
  const int port;
  const std::string apiKey;  // empty: none configured
  const std::uint32_t applicationNo;
  const std::int32_t listenPort;
  std::mutex saleMu;
  std::mutex lockMu;
  bool desiredLocked = true;  // guarded by lockMu

  // Service information.
  nlohmann::ordered_json health();
  void handleHealth(const Req& r, Res& w);
  void handleVersion(const Req& r, Res& w);

  // Connection management.
  std::optional<SaleResult> ensureReady();
  VelmoExtError reinitialize();
  std::optional<SaleResult> reconnect();

  // Pairing.
  PairResult pair(std::uint32_t applicationNo, const std::string& serial, const std::string& listenAddr,
                  std::int64_t listenPort);
  void unpair();
  nlohmann::ordered_json pairStatus();
  std::vector<SectionRow> fetchSections();
  std::vector<SecOut> sections();
  void handlePair(const Req& r, Res& w);
  void handleUnpair(const Req& r, Res& w);
  void handlePairStatus(const Req& r, Res& w);

  // Device status and reports.
  nlohmann::ordered_json paperStatus();
  void report(const Req& r, Res& w, VelmoExtError (VelmoExt::*run)(), const std::string& name);
  void handleEcho(const Req& r, Res& w);
  void handleState(const Req& r, Res& w);
  void handleSections(const Req& r, Res& w);
  void handlePaperStatus(const Req& r, Res& w);
  void handleXReport(const Req& r, Res& w);
  void handleZReport(const Req& r, Res& w);

  // Keypad lock.
  bool lockDesired();
  void setLockState(bool locked);
  void applyLockState();
  void lockKeeperPass();  // one pass of the keeper
  void runLockKeeper();   // every 5 seconds, for the life of the process
  void handleLock(const Req& r, Res& w);
  void handleUnlock(const Req& r, Res& w);

  // Diagnostics.
  nlohmann::ordered_json runDiag();
  VelmoExtError diagInitialize(const EcrPair& pair);
  nlohmann::ordered_json diagProbe(const std::string& label);
  void handleDiag(const Req& r, Res& w);

  // Sale engine.
  std::optional<std::map<int, int>> cachedRateToSection();
  std::uint8_t resolveSection(const SaleItem& item, const std::optional<std::map<int, int>>& rates);
  SaleResult runSale(const SaleRequest& request);
  void handleSale(const Req& r, Res& w);
  void handleCancelSale(const Req& r, Res& w);
};

// API key from VELMO_ZEL4_BRIDGE_API_KEY, else BRIDGE_API_KEY, else none.
std::string configuredApiKey();

}  // namespace velmo

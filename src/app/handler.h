#pragma once

#include <nlohmann/json.hpp>

#include "app/config.h"
#include "driver/velmo_ext.h"
#include "ecr/connection.h"
#include "ecr/device_status.h"
#include "ecr/diagnostics.h"
#include "ecr/keypad_lock.h"
#include "store/pair_store.h"
#include "ecr/pairing.h"
#include "store/sale_records.h"
#include "ecr/sale_lock.h"
#include "platform/clock.h"
#include "sale/keyed_sales.h"
#include "sale/sale_engine.h"
#include "sale/sale_history.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace velmo {

using Req = httplib::Request;
using Res = httplib::Response;

// The one object the server is built around: it owns the services of the
// register and binds them to the routes. Each handler decodes the request,
// calls one service and writes the reply; the handlers live in the file of
// their capability (info, pairing, status, keypad, diagnostics, sale, logs).
// Shared by every request worker for the life of the process.
class Handler {
 public:
  Handler(Store& store, VelmoExt& ecr, const Config& config, Clock& clock);
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  const Config& config() const { return config_; }
  EcrConnection& connection() { return connection_; }
  Pairing& pairing() { return pairing_; }
  KeypadLock& keypad() { return keypad_; }
  DeviceStatus& deviceStatus() { return deviceStatus_; }
  Diagnostics& diagnostics() { return diagnostics_; }
  SaleEngine& saleEngine() { return saleEngine_; }
  SaleHistory& saleHistory() { return saleHistory_; }
  KeyedSales& keyedSales() { return keyedSales_; }
  // Whether a register operation (sale, pairing, report, diagnostics) runs.
  bool registerBusy() { return saleLock_.busy(); }
  // Waits for the register operation under way to end and keeps any other
  // from starting while held.
  [[nodiscard]] std::unique_lock<std::mutex> holdRegister() { return saleLock_.hold(); }

  // Service information.
  nlohmann::ordered_json health();
  void handleHealth(const Req& r, Res& w);
  void handleVersion(const Req& r, Res& w);

  // Pairing.
  void handlePair(const Req& r, Res& w);
  void handleUnpair(const Req& r, Res& w);
  void handlePairStatus(const Req& r, Res& w);

  // Device status and reports.
  void handleEcho(const Req& r, Res& w);
  void handleState(const Req& r, Res& w);
  void handleSections(const Req& r, Res& w);
  void handlePaperStatus(const Req& r, Res& w);
  void handleXReport(const Req& r, Res& w);
  void handleZReport(const Req& r, Res& w);

  // Keypad lock.
  void handleLock(const Req& r, Res& w);
  void handleUnlock(const Req& r, Res& w);

  // Diagnostics.
  void handleDiag(const Req& r, Res& w);

  // Sale engine.
  void handleSale(const Req& r, Res& w);
  void handleCancelSale(const Req& r, Res& w);

  // Live log.
  void handleLogPage(const Req& r, Res& w);
  void handleLogStream(const Req& r, Res& w);

  // Status page and what it shows.
  nlohmann::ordered_json overview();
  void handleStatusPage(const Req& r, Res& w);
  void handleOverview(const Req& r, Res& w);
  void handleApiDocument(const Req& r, Res& w);

 private:
  void report(Res& w, Report which);
  void sellKeyed(const std::string& key, const Req& r, const SaleRequest& sale,
                 const SaleEngine::ClientWaiting& clientWaiting, Res& w);

  Store& store_;
  VelmoExt& ecr_;
  Clock& clock_;
  const Config config_;
  const Clock::time_point started_;
  SaleLock saleLock_;
  SaleHistory saleHistory_;
  EcrConnection connection_;
  Pairing pairing_;
  KeypadLock keypad_;
  DeviceStatus deviceStatus_;
  Diagnostics diagnostics_;
  SaleEngine saleEngine_;
  SaleRecords saleRecords_;
  KeyedSales keyedSales_;
};

}  // namespace velmo

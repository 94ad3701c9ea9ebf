#pragma once

#include "app/monitoring.h"
#include "config/config.h"
#include "driver/velmo_ext.h"
#include "ecr/connection.h"
#include "ecr/device_status.h"
#include "ecr/diagnostics.h"
#include "ecr/keypad_lock.h"
#include "ecr/pairing.h"
#include "ecr/sale_lock.h"
#include "platform/clock.h"
#include "sale/keyed_sales.h"
#include "sale/sale_engine.h"
#include "sale/sale_history.h"
#include "store/pair_store.h"
#include "store/sale_records.h"

namespace velmo {

// One of each service of the register, wired to the binding, the store and
// the clock they share, and to each other. Plain parts with no thread of
// their own: the program's root starts and stops the work that runs beside
// the requests. The routes each take the few services they need.
struct Services {
  // The binding must outlive the services: they watch its calls until they go.
  Services(Store& store, VelmoExt& ecr, const Config& settings, Clock& sharedClock);
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  const Config config;
  Clock& clock;
  const Clock::time_point started;
  // Told of every driver call and every sale; read by /metrics and the overview.
  Monitoring monitoring;
  // Held for the whole of every operation that prints or rebuilds the link.
  SaleLock saleLock;
  SaleHistory saleHistory;
  // The one reader of the stored pairing for the services after it.
  Pairing pairing;
  EcrConnection connection;
  KeypadLock keypad;
  DeviceStatus deviceStatus;
  Diagnostics diagnostics;
  SaleRecords saleRecords;
  SaleEngine saleEngine;
  KeyedSales keyedSales;

 private:
  VelmoExt& ecr_;
};

}  // namespace velmo

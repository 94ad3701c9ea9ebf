/*
 * Builds the services in the order the header declares them, then connects the monitoring to sales
 * and driver calls.
 */
#include "app/services.h"

namespace velmo {

Services::Services(Store& store, VelmoExt& ecr, const Config& settings, Clock& sharedClock)
    : config(settings),
      clock(sharedClock),
      started(sharedClock.now()),
      monitoring(sharedClock),
      pairing(ecr, store, saleLock, clock, settings.pairing),
      connection(ecr, pairing, clock),
      keypad(ecr, connection),
      deviceStatus(ecr, pairing, connection, saleLock),
      diagnostics(ecr, pairing, saleLock, clock),
      saleRecords(store),
      saleEngine(ecr, pairing, connection, keypad, saleLock, clock, saleHistory, saleRecords),
      keyedSales(saleEngine, saleRecords, clock),
      ecr_(ecr) {
  // Watching starts in the body, when monitoring and everything it watches are built; the
  // destructor ends the driver watch before any member is destroyed.
  saleEngine.watchSales(monitoring);
  keyedSales.watchSales(monitoring);
  ecr_.watchCalls(&monitoring);
}

// Services built later for the same binding keep their own watch.
Services::~Services() { ecr_.unwatchCalls(&monitoring); }

}  // namespace velmo

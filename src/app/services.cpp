#include "app/services.h"

#include "app/replies.h"

namespace velmo {

Services::Services(Store& store, VelmoExt& ecr, const Config& settings, Clock& sharedClock)
    : config(settings),
      clock(sharedClock),
      started(sharedClock.now()),
      monitoring(sharedClock),
      connection(ecr, store, clock),
      pairing(ecr, store, saleLock, clock, settings.pairing),
      keypad(ecr, connection),
      deviceStatus(ecr, store, connection, saleLock),
      diagnostics(ecr, store, saleLock, clock),
      saleEngine(ecr, store, connection, keypad, saleLock, clock, saleHistory),
      saleRecords(store),
      keyedSales(saleEngine, saleRecords, clock, saleAnswer),
      ecr_(ecr) {
  saleEngine.settleFirst(keyedSales);
  saleEngine.watchSales(monitoring);
  keyedSales.watchSales(monitoring);
  ecr_.watchCalls(&monitoring);
}

// Services built later for the same binding keep their own watch.
Services::~Services() { ecr_.unwatchCalls(&monitoring); }

}  // namespace velmo

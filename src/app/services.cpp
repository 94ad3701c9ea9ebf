#include "app/services.h"

#include "app/replies.h"

namespace velmo {

Services::Services(Store& store, VelmoExt& ecr, const Config& settings, Clock& sharedClock)
    : config(settings),
      clock(sharedClock),
      started(sharedClock.now()),
      connection(ecr, store, clock),
      pairing(ecr, store, saleLock, clock, settings.pairing),
      keypad(ecr, connection),
      deviceStatus(ecr, store, connection, saleLock),
      diagnostics(ecr, store, saleLock, clock),
      saleEngine(ecr, store, connection, keypad, saleLock, clock, saleHistory),
      saleRecords(store),
      keyedSales(saleEngine, saleRecords, clock, saleAnswer) {
  saleEngine.settleFirst(keyedSales);
}

}  // namespace velmo

/*
 * Builds the register's services in the order the class declares its members, so that each is
 * handed only services that already exist.
 */
#include "app/handler.h"

#include "app/replies.h"

namespace velmo {

Handler::Handler(Store& store, VelmoExt& ecr, const Config& config, Clock& clock)
    : store_(store),
      ecr_(ecr),
      clock_(clock),
      config_(config),
      started_(clock.now()),
      connection_(ecr, store, clock),
      pairing_(ecr, store, saleLock_, clock, config.pairing),
      keypad_(ecr, connection_, clock),
      deviceStatus_(ecr, store, connection_, saleLock_),
      diagnostics_(ecr, store, saleLock_, clock),
      saleEngine_(ecr, store, connection_, keypad_, saleLock_, clock, saleHistory_),
      saleRecords_(store),
      keyedSales_(saleEngine_, saleRecords_, clock, saleAnswer) {
  // Keyed sales need the engine at construction, so the engine can learn of them only here, once
  // both exist.
  saleEngine_.settleFirst(keyedSales_);
}

}  // namespace velmo

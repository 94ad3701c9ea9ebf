/*
 * Takes the sale lock, then readies the connection, then cancels; the first failure is returned
 * and only a success is logged.
 */
#include "logging/logger.h"
#include "sale/sale_engine.h"

namespace velmo {

std::optional<ClientFailure> SaleEngine::cancelSale() {
  auto sale = saleLock_.hold();
  if (auto failure = link_.connection.ensureReady()) return failure;
  VelmoExtError result = link_.ecr.CancelSale();
  if (result != VelmoNoError) return failureFromVelmoErr(link_.ecr, result, "cancel_sale");
  logf("[CANCEL] sale cancelled");
  return std::nullopt;
}

}  // namespace velmo

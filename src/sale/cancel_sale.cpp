#include "ecr/driver_timeouts.h"
#include "logging/logger.h"
#include "sale/sale_engine.h"

namespace velmo {

std::optional<SaleResult> SaleEngine::cancelSale() {
  auto sale = saleLock_.hold();
  if (auto failure = connection_.ensureReady()) return failure;
  VelmoExtError result = ecr_.CancelSale(timeouts::kCancelMs);
  if (result != VelmoNoError) return saleResultFromVelmoErr(ecr_, result, "cancel_sale");
  logf("[CANCEL] sale cancelled");
  return std::nullopt;
}

}  // namespace velmo

#pragma once

#include "sale/sale_history.h"

namespace velmo {

// Told how every sale of this run ends, for monitoring. Called on the
// request's worker once the sale's outcome is known, before its answer goes
// out: it must be brief.
class SaleWatcher {
 public:
  virtual ~SaleWatcher() = default;
  // A sale that ran (or was abandoned before it reached the register).
  virtual void saleEnded(const SaleSummary& sale) = 0;
  // A keyed sale answered from its record, without the register.
  virtual void saleReplayed() = 0;
};

}  // namespace velmo

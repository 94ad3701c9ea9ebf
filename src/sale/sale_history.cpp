/*
 * Keeps the newest sale summaries in a bounded deque under one mutex; recent returns a copy, so
 * callers read it without the lock.
 */
#include "sale/sale_history.h"

#include <utility>

namespace velmo {

SaleHistory::SaleHistory(std::size_t capacity) : capacity_(capacity) {}

void SaleHistory::record(SaleSummary sale) {
  std::lock_guard lock(mu_);
  if (capacity_ == 0) return;
  if (sales_.size() == capacity_) sales_.pop_back();
  sales_.push_front(std::move(sale));
}

std::vector<SaleSummary> SaleHistory::recent() const {
  std::lock_guard lock(mu_);
  return {sales_.begin(), sales_.end()};
}

}  // namespace velmo

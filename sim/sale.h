#pragma once

// One sale on the virtual register and the arithmetic of its receipt.
// Prices include VAT: a line's VAT is its amount x rate / (10000 + rate)
// with the rate in hundredths of a percent, rounded to the kuruş, and the
// VAT of a rate is the sum of its lines, so the receipt always adds up.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driver/records.h"
#include "scenario.h"

namespace velmosim {

struct SaleLine {
  std::string name;
  bool saleLevel = false;          // a discount or surcharge of the running total
  std::uint32_t rate = 0;          // item lines: the section's VAT rate
  std::uint64_t unitPrice = 0;
  std::uint32_t multiplier = 0;    // thousandths
  std::uint64_t gross = 0;         // before the line's own discounts
  std::int32_t discountRate = 0;   // whole percent, negative for a discount
  std::int64_t rateAdjustment = 0; // what discountRate took off (negative) or added
  std::uint64_t discountAmount = 0;
  std::int64_t amount = 0;         // what the line adds to the total
};

struct VatBucket {
  std::uint64_t gross = 0;
  std::uint64_t vat = 0;
};

struct Payment {
  std::uint32_t type = 0;
  std::uint64_t amount = 0;
};

class Sale {
 public:
  Sale() = default;
  // A sale as the register kept it: lines, running totals by VAT rate,
  // payments so far and the number of item lines.
  Sale(std::vector<SaleLine> lines, std::map<std::uint32_t, VatBucket> buckets, std::vector<Payment> payments,
       std::uint32_t itemCount)
      : lines_(std::move(lines)), buckets_(std::move(buckets)), payments_(std::move(payments)), itemCount_(itemCount) {}

  // Each answers a driver result: 0, 4 for an unacceptable argument, 7 when
  // the sale is not in a state to take it.
  std::int32_t addLine(const velmo::VelmoEcrSaleItem& item, const Scenario& scenario);
  std::int32_t addPayment(std::uint32_t type, std::uint64_t amount);
  // Settles what is still due with the given type (end of sale).
  std::int32_t settle(std::uint32_t type);

  velmo::VelmoEcrSaleTotals totals() const;
  velmo::VelmoEcrVatData vatData() const;
  bool hasItems() const { return itemCount_ > 0; }
  bool hasPayments() const { return !payments_.empty(); }
  bool hasCardPayment() const;
  std::uint64_t total() const;
  std::uint64_t amountDue() const;

  const std::vector<SaleLine>& lines() const { return lines_; }
  const std::vector<Payment>& payments() const { return payments_; }
  const std::map<std::uint32_t, VatBucket>& buckets() const { return buckets_; }
  std::uint32_t itemCount() const { return itemCount_; }

 private:
  std::int32_t addItemLine(const velmo::VelmoEcrSaleItem& item, const Scenario& scenario);
  std::int32_t addSaleLevelLine(const velmo::VelmoEcrSaleItem& item);

  std::vector<SaleLine> lines_;
  std::map<std::uint32_t, VatBucket> buckets_;  // by VAT rate
  std::vector<Payment> payments_;
  std::uint32_t itemCount_ = 0;
};

// What the day (since the last Z report) has sold, for the X and Z reports.
struct DayTotals {
  std::uint32_t receipts = 0;
  std::uint32_t cancelled = 0;
  std::map<std::uint32_t, VatBucket> byRate;
  std::map<std::uint32_t, std::uint64_t> byPaymentType;

  void add(const Sale& sale);
  std::uint64_t gross() const;
  std::uint64_t vat() const;
};

// The item's name field up to its first zero byte.
std::string itemName(const velmo::VelmoEcrSaleItem& item);

bool isPaymentType(std::uint32_t type);

}  // namespace velmosim

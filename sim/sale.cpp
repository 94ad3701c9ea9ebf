/*
 * Builds up one sale and sums finished sales into day totals. Each accepted line changes the gross
 * and VAT of its rate's bucket, and the total, the amount due and the driver records are worked
 * out from those buckets and the payments, not from the stored lines. Lines come first, then
 * payments, then settle() for the rest. A refused call returns its code before it changes the
 * sale, so the caller may go on with it.
 */
#include "sale.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>

namespace velmosim {

namespace {

constexpr std::int32_t kOk = 0;
constexpr std::int32_t kInvalidArgument = 4;
constexpr std::int32_t kInvalidSaleState = 7;

// a x b / c rounded half up; false when a x b does not fit.
bool mulDivRound(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t& result) {
  // The remainder is compared instead of adding c / 2 to the product, which could itself overflow.
  // 333 x 1500 / 1000 leaves 499 and remainder 500, which reaches 1000 - 500, so the result is
  // 500.
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return false;
  result = product / c + (product % c >= c - c / 2 ? 1 : 0);
  return true;
}

std::uint64_t vatOf(std::uint64_t amount, std::uint32_t rate) {
  std::uint64_t vat = 0;
  // The amount already contains the VAT, hence the divisor 10000 + rate: 12000 at rate 2000 gives
  // 12000 x 2000 / 12000 = 2000.
  mulDivRound(amount, rate, 10000u + rate, vat);
  return vat;
}

std::uint64_t magnitude(std::int32_t value) {
  // Widened before the sign changes, because the smallest 32-bit value has no positive counterpart
  // in 32 bits.
  return value < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(value)) : static_cast<std::uint64_t>(value);
}

// Splits amount over the buckets in proportion to their gross; the kuruş
// left by rounding down go to the largest bucket so the shares add up.
std::map<std::uint32_t, std::uint64_t> proportionalShares(const std::map<std::uint32_t, VatBucket>& buckets,
                                                          std::uint64_t amount, std::uint64_t total) {
  // Needs at least one bucket and a total above zero: the first bucket is read unasked and total
  // is a divisor. Splitting 100 over buckets of 100 and 200 gives 33 and 66, and the missing 1
  // goes to the second, making 67.
  std::map<std::uint32_t, std::uint64_t> shares;
  std::uint64_t given = 0;
  std::uint32_t largest = buckets.begin()->first;
  for (const auto& [rate, bucket] : buckets) {
    std::uint64_t product = 0;
    std::uint64_t share = __builtin_mul_overflow(amount, bucket.gross, &product)
                              ? static_cast<std::uint64_t>(static_cast<long double>(amount) * bucket.gross / total)
                              : product / total;
    // The long double path may round upwards; the cap keeps the shares within amount, so amount -
    // given can't wrap below zero.
    share = std::min(share, amount - given);
    shares[rate] = share;
    given += share;
    // Only a strictly larger bucket takes over, so among equals the lowest rate gets the
    // remainder.
    if (bucket.gross > buckets.at(largest).gross) largest = rate;
  }
  shares[largest] += amount - given;
  return shares;
}

}  // namespace

std::string itemName(const velmo::VelmoEcrSaleItem& item) {
  // A name that fills the whole field has no zero byte, so the search is bounded by the field's
  // size and the full field is then taken.
  const void* end = std::memchr(item.Name, 0, sizeof(item.Name));
  std::size_t length = end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - item.Name)
                                      : sizeof(item.Name);
  return std::string(item.Name, length);
}

bool isPaymentType(std::uint32_t type) { return type <= 6; }

std::int32_t Sale::addLine(const velmo::VelmoEcrSaleItem& item, const Scenario& scenario) {
  // The first payment closes the list of lines. After that, a unit price of 0 is what tells a
  // change to the whole sale from an item.
  if (!payments_.empty()) return kInvalidSaleState;
  return item.UnitPrice == 0 ? addSaleLevelLine(item) : addItemLine(item, scenario);
}

std::int32_t Sale::addItemLine(const velmo::VelmoEcrSaleItem& item, const Scenario& scenario) {
  auto section = scenario.sections.find(item.Section);
  if (section == scenario.sections.end() || item.Multiplier == 0) return kInvalidArgument;
  // A discount above 100 percent would make byRate larger than the gross and wrap the subtraction
  // below.
  if (item.DiscountRate < -100) return kInvalidArgument;

  SaleLine line;
  line.name = itemName(item);
  line.rate = section->second.rate;
  line.unitPrice = item.UnitPrice;
  line.multiplier = item.Multiplier;
  line.discountRate = item.DiscountRate;
  line.discountAmount = item.DiscountAmount;
  // The multiplier counts thousandths: 2000 at a unit price of 500 gives a gross of 1000.
  if (!mulDivRound(item.UnitPrice, item.Multiplier, 1000, line.gross)) return kInvalidArgument;

  std::uint64_t byRate = 0;
  if (!mulDivRound(line.gross, magnitude(item.DiscountRate), 100, byRate)) return kInvalidArgument;
  std::uint64_t amount = item.DiscountRate < 0 ? line.gross - byRate : line.gross + byRate;
  if (amount < line.gross && item.DiscountRate > 0) return kInvalidArgument;  // wrapped
  // The fixed discount comes off after the percentage. With gross 1000, rate -10 and a discount of
  // 50, the amount is 900 and then 850. It may reach 0 but not go below.
  if (item.DiscountAmount > amount) return kInvalidArgument;
  amount -= item.DiscountAmount;
  // The amount is stored signed in the line, so it must fit there, and the sum is tested for
  // wrapping before the limit check relies on it.
  if (amount > static_cast<std::uint64_t>(INT64_MAX) || total() + amount < total()) return kInvalidArgument;
  if (total() + amount > scenario.saleLimit) return kInvalidArgument;

  line.rateAdjustment = item.DiscountRate < 0 ? -static_cast<std::int64_t>(byRate) : static_cast<std::int64_t>(byRate);
  line.amount = static_cast<std::int64_t>(amount);
  // The sale changes only from here on, after the last check that can refuse the line.
  VatBucket& bucket = buckets_[line.rate];
  bucket.gross += amount;
  bucket.vat += vatOf(amount, line.rate);
  lines_.push_back(line);
  ++itemCount_;
  return kOk;
}

std::int32_t Sale::addSaleLevelLine(const velmo::VelmoEcrSaleItem& item) {
  // Without a positive total there is nothing to share the change over, and proportionalShares()
  // would divide by zero.
  std::uint64_t running = total();
  if (running == 0) return kInvalidSaleState;
  std::uint64_t change = item.DiscountAmount;
  bool surcharge = false;
  // A fixed amount wins over the rate and is always a discount; only a positive rate makes a
  // surcharge. With a total of 300, rate -10 takes off 30.
  if (change == 0) {
    if (item.DiscountRate == 0 || item.DiscountRate < -100) return kInvalidArgument;
    if (!mulDivRound(running, magnitude(item.DiscountRate), 100, change)) return kInvalidArgument;
    surcharge = item.DiscountRate > 0;
  }
  if (!surcharge && change > running) return kInvalidArgument;

  for (const auto& [rate, share] : proportionalShares(buckets_, change, running)) {
    VatBucket& bucket = buckets_[rate];
    std::uint64_t vat = vatOf(share, rate);
    if (surcharge) {
      bucket.gross += share;
      bucket.vat += vat;
    } else {
      bucket.gross -= share;
      // VAT is rounded per line, so a share's VAT can exceed what the bucket holds. Two lines of
      // 50 at rate 100 hold VAT 0, yet a discount of 100 works out to 1; the cap stops the
      // unsigned value from wrapping.
      bucket.vat -= std::min(vat, bucket.vat);
    }
  }

  SaleLine line;
  line.name = itemName(item);
  line.saleLevel = true;
  line.discountRate = item.DiscountRate;
  line.discountAmount = item.DiscountAmount;
  line.amount = surcharge ? static_cast<std::int64_t>(change) : -static_cast<std::int64_t>(change);
  // itemCount_ stays as it is, because it counts item lines only.
  lines_.push_back(line);
  return kOk;
}

std::int32_t Sale::addPayment(std::uint32_t type, std::uint64_t amount) {
  if (!isPaymentType(type) || amount == 0) return kInvalidArgument;
  if (!hasItems()) return kInvalidSaleState;
  // Overpayment is refused, so change for cash is not handled here.
  if (amount > amountDue()) return kInvalidArgument;
  payments_.push_back({type, amount});
  return kOk;
}

std::int32_t Sale::settle(std::uint32_t type) {
  if (!isPaymentType(type)) return kInvalidArgument;
  if (!hasItems()) return kInvalidSaleState;
  std::uint64_t due = amountDue();
  // A sale already paid in full, or one with a total of 0, settles without a further payment
  // entry.
  if (due > 0) payments_.push_back({type, due});
  return kOk;
}

std::uint64_t Sale::total() const {
  return std::accumulate(buckets_.begin(), buckets_.end(), std::uint64_t{0},
                         [](std::uint64_t sum, const auto& entry) { return sum + entry.second.gross; });
}

std::uint64_t Sale::amountDue() const {
  std::uint64_t paid = 0;
  for (const Payment& payment : payments_) paid += payment.amount;
  std::uint64_t sum = total();
  // Never negative: payments that reach or exceed the total leave 0 due.
  return paid >= sum ? 0 : sum - paid;
}

bool Sale::hasCardPayment() const {
  for (const Payment& payment : payments_) {
    if (payment.type == 0 && payment.amount > 0) return true;
  }
  return false;
}

velmo::VelmoEcrSaleTotals Sale::totals() const {
  velmo::VelmoEcrSaleTotals totals{};
  for (const auto& [rate, bucket] : buckets_) {
    totals.TotalAmount += bucket.gross;
    totals.TotalVat += bucket.vat;
  }
  for (const Payment& payment : payments_) {
    // Only types 0 and 1 have a field of their own here; the other types show up solely through
    // the lower AmountToPay.
    if (payment.type == 0) totals.CreditCardPaymentAmount += payment.amount;
    if (payment.type == 1) totals.CashPaymentAmount += payment.amount;
  }
  totals.AmountToPay = amountDue();
  totals.ItemCount = itemCount_;
  return totals;
}

velmo::VelmoEcrVatData Sale::vatData() const {
  velmo::VelmoEcrVatData data{};
  std::size_t slot = 0;
  for (const auto& [rate, bucket] : buckets_) {
    // The map yields rates in ascending order, so the lowest eight fill the slots. Unused slots
    // stay zero.
    if (slot == 8) break;
    data.VatRates[slot] = rate;
    data.VatAmounts[slot] = bucket.vat;
    data.Amounts[slot] = bucket.gross;
    ++slot;
  }
  return data;
}

void DayTotals::add(const Sale& sale) {
  ++receipts;
  for (const auto& [rate, bucket] : sale.buckets()) {
    // Adds the VAT as the sale rounded it instead of computing it from the day's gross, so the
    // day's VAT equals the sum of its receipts.
    byRate[rate].gross += bucket.gross;
    byRate[rate].vat += bucket.vat;
  }
  for (const Payment& payment : sale.payments()) byPaymentType[payment.type] += payment.amount;
}

std::uint64_t DayTotals::gross() const {
  std::uint64_t sum = 0;
  for (const auto& [rate, bucket] : byRate) sum += bucket.gross;
  return sum;
}

std::uint64_t DayTotals::vat() const {
  std::uint64_t sum = 0;
  for (const auto& [rate, bucket] : byRate) sum += bucket.vat;
  return sum;
}

}  // namespace velmosim

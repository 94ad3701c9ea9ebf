/*
 * Turns the lira, pieces, percents, names and payment types of a sale request into the whole
 * numbers and fixed-size fields of the register's records. The numeric converters clamp what does
 * not fit and report nothing, so checkSendable has to pass the request before itemRecord or
 * discountRecord builds anything from it. Both sides share scaled() and branch on the same
 * discount type; if they drifted apart, a value could pass the check and still be clamped.
 */
#include "sale/conversions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

#include "logging/client_text.h"
#include "sale/log_text.h"
#include "utf8_cut.h"

namespace velmo {
namespace {

// The largest 64-bit integer has no double of its own and rounds up to this value, so 64-bit
// limits are tested with >=. The 32-bit maximum is exact as a double and is tested with >.
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr double kMaxU32 = 4294967295.0;
constexpr double kMaxRate = 2147483647.0;  // so that its negation fits as well
// One byte of the field is held back so that the name always ends in a zero.
constexpr std::size_t kNameBytes = sizeof(VelmoEcrSaleItem::Name) - 1;

// x * factor rounded half away from zero; negatives give 0.
//
// The product must be rounded to double before it is rounded to a whole
// number: 12.345 * 100 is 1234.4999999999999751 exactly and 1234.5 as a
// double, and the register's software charges 1235. The 32-bit build keeps
// intermediates on the x87 stack at 64-bit precision, where the product
// (at most 63 significant bits) is exact and would round to 1234; the
// store through a volatile forces the one rounding to double that every
// other build makes.
double scaled(double x, double factor) {
  // Written as a negation so that NaN, which fails every comparison, gives 0 as well. Infinity
  // passes through and is caught by the callers' upper limits.
  if (!(x > 0)) return 0;
  volatile double product = x * factor;
  return std::round(product);
}

// Keys are in the form normalisedPaymentName produces: lower case, with underscores for spaces.
// Similar words can differ in code: "kredi" and "credit_card" are 0, but "credit" is 3. The table
// is built on the first call and lives until the program ends, so the reference stays valid.
const std::unordered_map<std::string, int>& paymentTypeNames() {
  static const std::unordered_map<std::string, int> names = {
      {"0", 0},           {"kk", 0},           {"kredi", 0},           {"kredi_karti", 0},
      {"credit_card", 0}, {"creditcard", 0},   {"bank_card", 0},       {"banka_karti", 0},
      {"debit_card", 0},  {"debitcard", 0},    {"1", 1},               {"cash", 1},
      {"nakit", 1},       {"pesin", 1},        {"2", 2},               {"voucher", 2},
      {"mealcard", 2},    {"meal_card", 2},    {"yemek_ceki", 2},      {"yemek_karti", 2},
      {"3", 3},           {"credit", 3},       {"kredili", 3},         {"creditpayment", 3},
      {"4", 4},           {"odemesiz", 4},     {"nopayment", 4},       {"no_payment", 4},
      {"5", 5},           {"veresiye", 5},     {"acik_hesap", 5},      {"openaccount", 5},
      {"open_account", 5}, {"6", 6},           {"eft", 6},             {"havale", 6},
      {"havale_eft", 6},  {"bank_transfer", 6}, {"banka_transferi", 6}, {"moneytransfer", 6},
      {"money_transfer", 6}, {"para_transferi", 6},
  };
  return names;
}

// A number for the refusal texts, in plain digits unless it is very large or
// very small.
std::string plainNumber(double value) {
  char buffer[64];
  // to_chars writes no terminator; one byte is kept free for the zero that strchr and atoi need.
  auto scientific = std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::scientific);
  *scientific.ptr = '\0';
  int exponent = std::atoi(std::strchr(buffer, 'e') + 1);
  // The exponent picks the form: 4294968 has exponent 6 and prints in plain digits, while 1e+21
  // stays as it is. These bounds also keep the plain form well inside the buffer.
  if (exponent <= -7 || exponent >= 21) return std::string(buffer, scientific.ptr);
  auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, fixed.ptr);
}

PaymentType refused(const std::string& message) { return {0, localFailure(kCodeInvalidArg, message)}; }

// Only ASCII letters are lowered, whatever the locale, and other bytes stay unchanged: "Kredi
// Karti" becomes "kredi_karti".
std::string normalisedPaymentName(const std::string& text) {
  std::string key = text;
  for (char& c : key) {
    if (c == ' ') {
      c = '_';
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return key;
}

// Collects the first value that the register's records cannot carry.
class SendableCheck {
 public:
  void kurus(const std::string& where, double lira) {
    if (!finite(where, lira)) return;
    // Tests the scaled value, as toKurus does, so that what passes here is not clamped there.
    if (scaled(lira, 100) >= kTwoTo64) {
      fail(where + ": " + plainNumber(lira) + " lira does not fit the register's 64-bit kuruş amount");
    }
  }

  void quantity(const std::string& where, double pieces) {
    if (!finite(where, pieces)) return;
    if (scaled(pieces, 1000) > kMaxU32) {
      fail(where + ": " + plainNumber(pieces) + " does not fit the register's quantity (at most 4294967.295)");
    }
  }

  void rate(const std::string& where, double percent) {
    if (!finite(where, percent)) return;
    // The fraction is dropped before the comparison, as in toDiscountRate, so 2147483647.5 still
    // passes. The sign does not matter because the limit is symmetric.
    if (std::fabs(std::trunc(percent)) > kMaxRate) {
      fail(where + ": " + plainNumber(percent) + " does not fit the register's 32-bit discount rate");
    }
  }

  void paymentWord(const std::string& where, double lira) {
    if (!finite(where, lira)) return;
    // 42949672.95 lira is 4294967295 kuruş, the largest 32-bit value.
    if (scaled(lira, 100) > kMaxU32) {
      fail(where + ": " + plainNumber(lira) +
           " lira is above the limit of a payment that is not the last (at most 42949672.95 lira)");
    }
  }

  // The refusal is toPaymentType's own, the answer the payment stage gave
  // before this check came first.
  void paymentType(const nlohmann::json& type) {
    PaymentType converted = toPaymentType(type);
    if (converted.error && !error_) error_ = converted.error;
  }

  const std::optional<ClientFailure>& error() const { return error_; }

 private:
  // Runs before any scaling, since scaled() would quietly turn NaN into 0 and the limit test would
  // then accept it.
  bool finite(const std::string& where, double value) {
    if (std::isfinite(value)) return true;
    fail(where + ": not a finite number");
    return false;
  }

  void fail(const std::string& message) {
    // Later failures are dropped, so the order of the calls in checkSendable decides which one the
    // client sees.
    if (!error_) error_ = localFailure(kCodeInvalidArg, message);
  }

  std::optional<ClientFailure> error_;
};

}  // namespace

std::uint64_t toKurus(double amount) {
  double y = scaled(amount, 100);
  // Converting a double beyond the integer's range is undefined in C++, so the cap has to come
  // before the cast.
  if (y >= kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(y);
}

std::uint32_t toMultiplier(double quantity) {
  double y = scaled(quantity, 1000);
  if (y > kMaxU32) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(y);
}

void setName(VelmoEcrSaleItem& record, std::string_view name) {
  const std::size_t n = utf8CutAt(name, kNameBytes);
  // Clearing the whole field first leaves no bytes of an earlier, longer name behind the new one.
  std::memset(record.Name, 0, sizeof record.Name);
  std::memcpy(record.Name, name.data(), n);
}

std::string cashierNameFor(std::string_view requested) {
  if (requested.empty()) return kDefaultCashierName;
  return std::string(requested.substr(0, utf8CutAt(requested, kCashierNameBytes)));
}

PaymentType toPaymentType(const nlohmann::json& value) {
  if (value.is_number()) {
    double number = value.get<double>();
    double whole = std::trunc(number);
    // The fraction goes before the range test: 6.9 is accepted as 6 and -0.5 as 0, while 7 is
    // refused. The refusal quotes the number as it was given.
    if (whole >= 0 && whole <= 6) return {static_cast<int>(whole), std::nullopt};
    return refused("invalid ZEL4 payment type: " + shortestNumber(number));
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    const auto& names = paymentTypeNames();
    auto it = names.find(normalisedPaymentName(text));
    if (it != names.end()) return {it->second, std::nullopt};
    return refused("unknown payment type: " + cutClientText(text));
  }
  return refused("payment type must be a number or string");
}

std::int32_t toDiscountRate(double rate) {
  if (!std::isfinite(rate)) return 0;
  // Clamping comes before the negation and the cast, so both stay in range: 12.9 becomes -12, and
  // a negative rate comes out positive.
  double whole = std::clamp(std::trunc(rate), -kMaxRate, kMaxRate);
  return static_cast<std::int32_t>(-whole);
}

VelmoEcrSaleItem itemRecord(const SaleItem& item, std::uint8_t section) {
  VelmoEcrSaleItem record{};
  record.UnitPrice = toKurus(item.Price);
  record.Multiplier = toMultiplier(item.Qty);
  record.DiscountRate = toDiscountRate(item.DiscountRate);
  record.DiscountAmount = toKurus(item.DiscountAmount);
  setName(record, item.Name);
  record.Section = section;
  return record;
}

// Any type other than "amount" is taken as a rate. The record starts zeroed, so whichever of the
// two discount fields is not used stays 0.
VelmoEcrSaleItem discountRecord(const SaleDiscount& discount) {
  VelmoEcrSaleItem record{};
  if (discount.Type == "amount") {
    record.DiscountAmount = toKurus(discount.Value);
  } else {
    record.DiscountRate = toDiscountRate(discount.Value);
  }
  setName(record, discount.Text.empty() ? std::string_view("Indirim") : std::string_view(discount.Text));
  record.Section = 1;
  return record;
}

std::optional<ClientFailure> checkSendable(const SaleRequest& request) {
  SendableCheck check;
  for (std::size_t i = 0; i < request.Items.size(); ++i) {
    const SaleItem& item = request.Items[i];
    // The index in the text counts from 0, so the first item's price is reported as
    // "items[0].price".
    std::string at = "items[" + std::to_string(i) + "].";
    check.kurus(at + "price", item.Price);
    check.quantity(at + "qty", item.Qty);
    check.rate(at + "discount_rate", item.DiscountRate);
    check.kurus(at + "discount_amount", item.DiscountAmount);
  }
  for (std::size_t i = 0; i < request.Discounts.size(); ++i) {
    const SaleDiscount& discount = request.Discounts[i];
    std::string at = "discounts[" + std::to_string(i) + "].value";
    if (discount.Type == "amount") {
      check.kurus(at, discount.Value);
    } else {
      check.rate(at, discount.Value);
    }
  }
  // The last payment's amount is never sent: the register settles the rest.
  for (std::size_t i = 0; i + 1 < request.Payments.size(); ++i) {
    check.paymentWord("payments[" + std::to_string(i) + "].amount", request.Payments[i].Amount);
  }
  // Unlike the amounts, the type of the last payment is checked too. This loop comes last so that
  // an amount's failure is reported ahead of a type's.
  for (const SalePayment& payment : request.Payments) check.paymentType(payment.Type);
  return check.error();
}

}  // namespace velmo

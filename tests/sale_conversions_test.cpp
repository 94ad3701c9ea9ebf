/*
 * Exercises the conversions from a sale request to the values the register library takes: lira to
 * kuruş, quantities to thousandths, text to fixed-size names, payment types to codes, discounts to
 * negative rates or amounts. Tables feed the parameterised suites, so a new edge case is a new
 * row, while the record builders are checked field by field. The last suite takes a valid one-line
 * request, lets each case alter it, and expects checkSendable to return either nothing or one
 * exact message. The message texts are compared in full, so rewording one breaks its case.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "sale/conversions.h"
#include "support/case_name.h"

namespace velmo {
namespace {

using nlohmann::json;

// One row for both scaling suites. The result is unsigned 64-bit because 1e17 lira is 10^19 kuruş,
// which is more than a signed 64-bit integer holds.
struct ScaleCase {
  double input;
  std::uint64_t expected;
};

class KurusTest : public ::testing::TestWithParam<ScaleCase> {};

// The product, not the decimal text, decides. 0.125 * 100 is exactly 12.5 and goes up to 13, where
// rounding half to even would give 12; 1.005 * 100 lands just below 100.5 and gives 100. Negative
// input becomes 0 and does not wrap around to a huge unsigned number.
TEST_P(KurusTest, RoundsTheDoubleProductHalfAwayFromZero) {
  EXPECT_EQ(toKurus(GetParam().input), GetParam().expected) << GetParam().input;
}

// The product is rounded to double before it is rounded to a whole number,
// which is what makes 0.285 give 28 and 12.345 give 1235.
INSTANTIATE_TEST_SUITE_P(Amounts, KurusTest,
                         ::testing::Values(ScaleCase{12.345, 1235}, ScaleCase{0.285, 28}, ScaleCase{19.99, 1999},
                                           ScaleCase{0.125, 13}, ScaleCase{0.005, 1}, ScaleCase{12.5, 1250},
                                           ScaleCase{0.015, 2}, ScaleCase{1.005, 100}, ScaleCase{-3, 0},
                                           ScaleCase{-0.0, 0}, ScaleCase{0, 0}, ScaleCase{50, 5000},
                                           ScaleCase{42949672.95, 4294967295ULL},
                                           ScaleCase{1e17, 10000000000000000000ULL}));

// A fixture of its own, though it has the same parameter type as KurusTest: a suite's rows run
// against each TEST_P of its fixture, so sharing one would check the kuruş rows as thousandths
// too.
class MultiplierTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(MultiplierTest, GivesThousandthsByTheSameRule) {
  EXPECT_EQ(toMultiplier(GetParam().input), GetParam().expected) << GetParam().input;
}

// The factor here is 1000: 1.2345 gives 1234.5 and rounds to 1235, 0.0005 gives 0.5 and rounds to
// 1, 0.0004 gives 0.4 and drops to 0. The last row is 2^32 - 1 thousandths, the largest quantity
// checkSendable lets through.
INSTANTIATE_TEST_SUITE_P(Quantities, MultiplierTest,
                         ::testing::Values(ScaleCase{1, 1000}, ScaleCase{0.5, 500}, ScaleCase{1.2345, 1235},
                                           ScaleCase{0.0004, 0}, ScaleCase{0.0005, 1}, ScaleCase{2.5, 2500},
                                           ScaleCase{-1, 0}, ScaleCase{4294967.295, 4294967295ULL}));

// Reads up to the first zero byte, so it relies on the terminator and cannot show stale bytes
// behind it; the SetName test looks at those directly.
std::string nameOf(const VelmoEcrSaleItem& record) { return std::string(record.Name); }

TEST(SetName, CutsAt96BytesAndAlwaysLeavesTheLastByteZero) {
  VelmoEcrSaleItem record{};
  std::memset(record.Name, 'x', sizeof record.Name);  // must not leak through
  setName(record, std::string(100, 'a'));
  EXPECT_EQ(nameOf(record), std::string(96, 'a'));
  // Index 96 is the 97th byte, kept for the terminator. The record was filled with 'x' beforehand,
  // so this zero must have been written by setName.
  EXPECT_EQ(record.Name[96], '\0');

  // Exactly 96 bytes fit whole: the limit does not count the terminator.
  setName(record, std::string(96, 'b'));
  EXPECT_EQ(nameOf(record), std::string(96, 'b'));

  // A short name over a long one: the 'b' bytes of the previous call must be cleared to the end of
  // the array, not just ended by one zero. "Çay" is four bytes in UTF-8, so the loop starts at
  // index 4.
  setName(record, "Çay");
  EXPECT_EQ(nameOf(record), "Çay");
  for (std::size_t i = std::strlen("Çay"); i < sizeof record.Name; ++i) ASSERT_EQ(record.Name[i], '\0') << i;
}

TEST(SetName, NeverSplitsAUtf8Character) {
  VelmoEcrSaleItem record{};
  // 95 ASCII bytes, then "ş" (two bytes) straddling the cut: it goes whole.
  setName(record, std::string(95, 'a') + "şx");
  // The "x" after the dropped character is gone as well: the name ends at the cut, and later bytes
  // are not pulled forward to fill the free place.
  EXPECT_EQ(nameOf(record), std::string(95, 'a'));

  // A four-byte character ending exactly at byte 96 stays.
  setName(record, std::string(92, 'a') + "\xF0\x9F\x8D\x95" + "tail");
  EXPECT_EQ(nameOf(record), std::string(92, 'a') + "\xF0\x9F\x8D\x95");

  // Starting at byte 94 it would end at byte 98: it goes whole.
  setName(record, std::string(94, 'a') + "\xF0\x9F\x8D\x95");
  EXPECT_EQ(nameOf(record), std::string(94, 'a'));
}

// The cashier name has no field of its own in a record: the library gets
// the address of a zero-terminated text, cut by the item name's rule.
TEST(CashierName, IsCutLikeAnItemNameAndKasiyerWhenEmpty) {
  const std::string ninetySix(96, 'a');
  // Each pair is the requested name and the text expected back. The long rows repeat the
  // boundaries of the SetName tests.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Kasiyer"},
      {"Ayşe", "Ayşe"},
      {ninetySix, ninetySix},
      {ninetySix + "b", ninetySix},
      {std::string(500, 'c'), std::string(96, 'c')},
      {std::string(95, 'a') + "şx", std::string(95, 'a')},
      {std::string(92, 'a') + "\xF0\x9F\x8D\x95" + "tail", std::string(92, 'a') + "\xF0\x9F\x8D\x95"},
      {std::string(94, 'a') + "\xF0\x9F\x8D\x95", std::string(94, 'a')},
  };
  for (const auto& [requested, passed] : cases) {
    EXPECT_EQ(cashierNameFor(requested), passed) << requested.size() << " bytes";
  }
  // Cut by the very rule of the item names.
  for (const auto& [requested, passed] : cases) {
    // The expected text for an empty request is the cashier's own fallback, not a result of
    // cutting, so it says nothing about setName.
    if (requested.empty()) continue;
    VelmoEcrSaleItem record{};
    setName(record, requested);
    EXPECT_EQ(nameOf(record), passed);
  }
}

// The value is json because clients may send a number or a string, and other json kinds must be
// refused too. Refused rows carry code 0, which is also a valid code, so only the error tells the
// two apart.
struct PaymentCase {
  json value;
  int code;
  const char* error;  // nullptr: accepted
};

class PaymentTypeTest : public ::testing::TestWithParam<PaymentCase> {};

TEST_P(PaymentTypeTest, ConvertsOrRefusesWithTheClientText) {
  const PaymentCase& c = GetParam();
  PaymentType type = toPaymentType(c.value);
  EXPECT_EQ(type.code, c.code) << c.value.dump();
  // An accepted value must stop here, as the checks below read through the optional error.
  if (c.error == nullptr) {
    EXPECT_FALSE(type.error.has_value()) << c.value.dump();
    return;
  }
  // ASSERT and not EXPECT: without an error the following lines would dereference an empty
  // optional.
  ASSERT_TRUE(type.error.has_value()) << c.value.dump();
  EXPECT_EQ(type.error->Code, "VZ4_INVALID_ARG");
  EXPECT_EQ(type.error->Errno, 0);
  EXPECT_FALSE(type.error->Retryable);
  EXPECT_EQ(type.error->Message, c.error);
  EXPECT_EQ(type.error->Raw, c.error);
}

// Names match in either case, but spaces are not trimmed and a hyphen does not stand in for an
// underscore. Close names differ: "credit" is 3, "credit_card" is 0. Numbers lose their fraction
// towards zero, so 6.9 is 6 and -0.5 is 0, while 7.5 is refused and its message shows the number
// as sent.
INSTANTIATE_TEST_SUITE_P(
    Values, PaymentTypeTest,
    ::testing::Values(PaymentCase{"Kredi Karti", 0, nullptr}, PaymentCase{"CASH", 1, nullptr},
                      PaymentCase{"credit", 3, nullptr}, PaymentCase{"credit_card", 0, nullptr},
                      PaymentCase{"creditcard", 0, nullptr}, PaymentCase{"Yemek Ceki", 2, nullptr},
                      PaymentCase{"MealCard", 2, nullptr}, PaymentCase{"no payment", 4, nullptr},
                      PaymentCase{"Acik Hesap", 5, nullptr}, PaymentCase{"havale_eft", 6, nullptr},
                      PaymentCase{"Para Transferi", 6, nullptr}, PaymentCase{"4", 4, nullptr},
                      PaymentCase{2.9, 2, nullptr}, PaymentCase{-0.5, 0, nullptr}, PaymentCase{6.9, 6, nullptr},
                      PaymentCase{0, 0, nullptr}, PaymentCase{6, 6, nullptr},
                      PaymentCase{"7", 0, "unknown payment type: 7"},
                      PaymentCase{" cash", 0, "unknown payment type:  cash"},
                      PaymentCase{"havale-eft", 0, "unknown payment type: havale-eft"},
                      PaymentCase{"", 0, "unknown payment type: "}, PaymentCase{7, 0, "invalid ZEL4 payment type: 7"},
                      PaymentCase{7.5, 0, "invalid ZEL4 payment type: 7.5"},
                      PaymentCase{-1, 0, "invalid ZEL4 payment type: -1"},
                      PaymentCase{1e6, 0, "invalid ZEL4 payment type: 1e+06"},
                      PaymentCase{nullptr, 0, "payment type must be a number or string"},
                      PaymentCase{true, 0, "payment type must be a number or string"},
                      PaymentCase{json::array({1}), 0, "payment type must be a number or string"},
                      PaymentCase{json::object({{"type", 1}}), 0, "payment type must be a number or string"}));

TEST(ItemRecord, CarriesTheLineInRegisterUnits) {
  SaleItem item;
  item.Name = "Ayran";
  item.Price = 12.345;
  item.Qty = 2.5;
  item.DiscountRate = 12.5;
  item.DiscountAmount = 0.285;
  VelmoEcrSaleItem record = itemRecord(item, 3);
  EXPECT_EQ(record.UnitPrice, 1235u);
  EXPECT_EQ(record.Multiplier, 2500u);
  // The rate changes sign and loses its fraction: 12.5 becomes -12, unlike the amounts, where a
  // half rounds away from zero.
  EXPECT_EQ(record.DiscountRate, -12);
  EXPECT_EQ(record.DiscountAmount, 28u);
  EXPECT_EQ(nameOf(record), "Ayran");
  EXPECT_EQ(record.Section, 3);
  EXPECT_EQ(record.Unit, 0);

  item.DiscountRate = 0;
  EXPECT_EQ(itemRecord(item, 1).DiscountRate, 0);
  item.DiscountRate = 10;
  EXPECT_EQ(itemRecord(item, 1).DiscountRate, -10);
}

TEST(DiscountRecord, AmountOrRateBySaleDiscountType) {
  VelmoEcrSaleItem amount = discountRecord(SaleDiscount{"amount", 5, ""});
  // 5 lira as 500 kuruş. The rate stays 0 here, and the amount stays 0 in the rate record below,
  // so one record carries one kind of discount.
  EXPECT_EQ(amount.DiscountAmount, 500u);
  EXPECT_EQ(amount.DiscountRate, 0);
  EXPECT_EQ(amount.UnitPrice, 0u);
  EXPECT_EQ(amount.Multiplier, 0u);
  EXPECT_EQ(amount.Section, 1);
  // An empty discount name is replaced by this default.
  EXPECT_EQ(nameOf(amount), "Indirim");

  VelmoEcrSaleItem rate = discountRecord(SaleDiscount{"percent", 10, "Personel"});
  EXPECT_EQ(rate.DiscountRate, -10);
  EXPECT_EQ(rate.DiscountAmount, 0u);
  EXPECT_EQ(nameOf(rate), "Personel");

  // Only the exact lower-case word makes an amount.
  VelmoEcrSaleItem capital = discountRecord(SaleDiscount{"Amount", 5, ""});
  EXPECT_EQ(capital.DiscountRate, -5);
  EXPECT_EQ(capital.DiscountAmount, 0u);
}

// The valid baseline, with no discounts or payments. The "plain" case shows that it passes
// unchanged, so a refusal elsewhere comes from the case's own change.
SaleRequest oneLine() {
  SaleRequest request;
  request.Items.push_back(SaleItem{"Su", 5, 1, 10, 0, 0, 0});
  return request;
}

struct SendableCase {
  const char* label;
  // A plain function pointer, so the lambdas in the table cannot capture anything; kInf is at
  // namespace scope for them to use.
  void (*change)(SaleRequest&);
  const char* message;  // nullptr: sendable
};

class SendableTest : public ::testing::TestWithParam<SendableCase> {};

TEST_P(SendableTest, RefusesWhatTheRecordsCannotCarryExactly) {
  SaleRequest request = oneLine();
  GetParam().change(request);
  auto refused = checkSendable(request);
  if (GetParam().message == nullptr) {
    // The message is streamed only when the expectation fails, which is exactly when refused holds
    // a value.
    EXPECT_FALSE(refused.has_value()) << refused->Message;
    return;
  }
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->Code, "VZ4_INVALID_ARG");
  EXPECT_FALSE(refused->Retryable);
  EXPECT_EQ(refused->Errno, 0);
  EXPECT_EQ(refused->Message, GetParam().message);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// Rows come in pairs around a limit. 1.8e17 lira is 1.8e19 kuruş, below 2^64 (about 1.845e19), and
// 1.9e17 is above it. Negative amounts are sendable because they convert to 0, yet negative
// infinity is still refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendableTest,
    ::testing::Values(
        SendableCase{"plain", [](SaleRequest&) {}, nullptr},
        SendableCase{"negative amounts become zero", [](SaleRequest& r) { r.Items[0].Price = -1e300; }, nullptr},
        SendableCase{"largest kurus", [](SaleRequest& r) { r.Items[0].Price = 1.8e17; }, nullptr},
        SendableCase{"price beyond 64 bits", [](SaleRequest& r) { r.Items[0].Price = 1.9e17; },
                     "items[0].price: 190000000000000000 lira does not fit the register's 64-bit kuruş amount"},
        SendableCase{"price not finite", [](SaleRequest& r) { r.Items[0].Price = kInf; },
                     "items[0].price: not a finite number"},
        SendableCase{"negative infinity", [](SaleRequest& r) { r.Items[0].DiscountAmount = -kInf; },
                     "items[0].discount_amount: not a finite number"},
        SendableCase{"largest quantity", [](SaleRequest& r) { r.Items[0].Qty = 4294967.295; }, nullptr},
        SendableCase{"quantity beyond 32 bits", [](SaleRequest& r) { r.Items[0].Qty = 4294967.296; },
                     "items[0].qty: 4294967.296 does not fit the register's quantity (at most 4294967.295)"},
        SendableCase{"line rate beyond 32 bits", [](SaleRequest& r) { r.Items[0].DiscountRate = -3e9; },
                     "items[0].discount_rate: -3000000000 does not fit the register's 32-bit discount rate"},
        SendableCase{"discount amount beyond 64 bits",
                     [](SaleRequest& r) { r.Discounts.push_back(SaleDiscount{"amount", 1e18, ""}); },
                     "discounts[0].value: 1000000000000000000 lira does not fit the register's 64-bit kuruş amount"},
        SendableCase{"huge value of a rate discount",
                     [](SaleRequest& r) { r.Discounts.push_back(SaleDiscount{"rate", 1e18, ""}); },
                     "discounts[0].value: 1000000000000000000 does not fit the register's 32-bit discount rate"},
        SendableCase{"largest non-final payment",
                     [](SaleRequest& r) {
                       // 42949672.95 lira is 4294967295 kuruş, or 2^32 - 1. The second payment is
                       // there to make the first one non-final, since the limit does not apply to
                       // the last.
                       r.Payments = {SalePayment{0, 42949672.95}, SalePayment{1, 0}};
                     },
                     nullptr},
        SendableCase{"non-final payment beyond the payment word",
                     [](SaleRequest& r) {
                       r.Payments = {SalePayment{0, 42949672.96}, SalePayment{1, 0}};
                     },
                     "payments[0].amount: 42949672.96 lira is above the limit of a payment that is not the last "
                     "(at most 42949672.95 lira)"},
        SendableCase{"the last payment's amount is never sent",
                     [](SaleRequest& r) { r.Payments = {SalePayment{0, 1e300}}; }, nullptr},
        SendableCase{"payment type unknown",
                     [](SaleRequest& r) {
                       // "nakit" is accepted, so the refusal shows that types after the first
                       // payment are checked too.
                       r.Payments = {SalePayment{"nakit", 5}, SalePayment{"barter", 0}};
                     },
                     "unknown payment type: barter"},
        SendableCase{"payment type out of range", [](SaleRequest& r) { r.Payments = {SalePayment{7, 0}}; },
                     "invalid ZEL4 payment type: 7"},
        SendableCase{"payment type absent", [](SaleRequest& r) { r.Payments = {SalePayment{nullptr, 0}}; },
                     "payment type must be a number or string"},
        SendableCase{"an amount is refused before a payment type",
                     [](SaleRequest& r) {
                       // Both faults are present at once, and the expected message fixes which is
                       // reported.
                       r.Payments = {SalePayment{"barter", 0}};
                       r.Items[0].Qty = kInf;
                     },
                     "items[0].qty: not a finite number"}),
    testing::LabelAsName());

}  // namespace
}  // namespace velmo

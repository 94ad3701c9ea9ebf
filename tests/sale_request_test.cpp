/*
 * Checks how the JSON body of a sale becomes a SaleRequest, or is refused with a message. Tests go
 * through two helpers: decoded() for bodies that must be accepted and fault() for bodies that must
 * not. Either helper records an unexpected outcome as a test failure and hands back an empty
 * value, so the caller carries on to its own expectations. Accepted bodies pin what unknown,
 * absent and null keys leave behind; refused ones pin the message, which opens with the path of
 * the offending key unless the text itself is malformed or nested too deep.
 */
#include <string>

#include <gtest/gtest.h>

#include "sale/sale_request.h"

namespace velmo {
namespace {

SaleRequest decoded(const std::string& body) {
  Result<SaleRequest> result = decodeSaleRequest(body);
  if (!result.ok()) {
    // ADD_FAILURE marks the test as failed without returning, so it also works in a function with
    // a return value; the ASSERT macros need a void one.
    ADD_FAILURE() << "refused: " << result.status().message();
    return {};
  }
  return *result;
}

std::string fault(const std::string& body) {
  Result<SaleRequest> result = decodeSaleRequest(body);
  if (!result.ok()) return result.status().message();
  ADD_FAILURE() << "accepted: " << body;
  return {};
}

TEST(DecodeSaleRequest, ReadsEveryKeyAndIgnoresUnknownOnes) {
  SaleRequest r = decoded(R"({
    "reference_id": "T-12", "ticket_type": "fis", "cashier_name": "Ayşe", "extra": {"x": [1, 2]},
    "items": [{"name": "Çay", "price": 12.5, "qty": 2, "vat": 10, "section": 3,
               "discount_rate": 5.5, "discount_amount": 1, "unknown": "kept out"}],
    "payments": [{"type": "cash", "amount": 10}, {"type": 0, "amount": 15}],
    "discounts": [{"type": "amount", "value": 2.5, "text": "Kupon"}]
  })");
  EXPECT_EQ(r.ReferenceID, "T-12");
  EXPECT_EQ(r.TicketType, "fis");
  EXPECT_EQ(r.CashierName, "Ayşe");
  ASSERT_EQ(r.Items.size(), 1u);
  EXPECT_EQ(r.Items[0].Name, "Çay");
  EXPECT_EQ(r.Items[0].Price, 12.5);
  EXPECT_EQ(r.Items[0].Qty, 2);
  EXPECT_EQ(r.Items[0].Vat, 10);
  EXPECT_EQ(r.Items[0].Section, 3);
  EXPECT_EQ(r.Items[0].DiscountRate, 5.5);
  EXPECT_EQ(r.Items[0].DiscountAmount, 1);
  ASSERT_EQ(r.Payments.size(), 2u);
  EXPECT_EQ(r.Payments[0].Type, "cash");
  EXPECT_EQ(r.Payments[0].Amount, 10);
  // The type stays the JSON value the client sent, so a numeric 0 differs from an absent type,
  // which is null.
  EXPECT_EQ(r.Payments[1].Type, 0);
  ASSERT_EQ(r.Discounts.size(), 1u);
  EXPECT_EQ(r.Discounts[0].Type, "amount");
  EXPECT_EQ(r.Discounts[0].Value, 2.5);
  EXPECT_EQ(r.Discounts[0].Text, "Kupon");
}

TEST(DecodeSaleRequest, AbsentOrNullKeysLeaveZeroValues) {
  // A null element still takes its place in the list as a line of zero values, so three entries
  // give three items.
  SaleRequest r = decoded(R"({"items": [{}, null, {"price": null}], "payments": [{"amount": 5}]})");
  ASSERT_EQ(r.Items.size(), 3u);
  for (const SaleItem& item : r.Items) {
    EXPECT_EQ(item.Name, "");
    EXPECT_EQ(item.Price, 0);
    EXPECT_EQ(item.Section, 0);
  }
  ASSERT_EQ(r.Payments.size(), 1u);
  EXPECT_TRUE(r.Payments[0].Type.is_null());
  EXPECT_TRUE(r.Discounts.empty());
  EXPECT_EQ(r.CashierName, "");

  EXPECT_TRUE(decoded("{}").Items.empty());
  EXPECT_TRUE(decoded("null").Items.empty());
}

// Anything but text or a number is refused later as an absent type would be,
// so it is not kept.
TEST(DecodeSaleRequest, PaymentTypeKeepsTextAndNumbersOnly) {
  SaleRequest r = decoded(
      R"({"payments": [{"type": 2.9}, {"type": "kart"}, {"type": [1]}, {"type": true}, {"type": {"a": 1}}]})");
  ASSERT_EQ(r.Payments.size(), 5u);
  // The fraction survives decoding; it is dropped only when the sale maps the type to a register
  // code.
  EXPECT_EQ(r.Payments[0].Type, 2.9);
  EXPECT_EQ(r.Payments[1].Type, "kart");
  EXPECT_TRUE(r.Payments[2].Type.is_null());
  EXPECT_TRUE(r.Payments[3].Type.is_null());
  EXPECT_TRUE(r.Payments[4].Type.is_null());
}

std::string nested(int levels, const std::string& inner = "1") {
  return std::string(static_cast<size_t>(levels), '[') + inner + std::string(static_cast<size_t>(levels), ']');
}

// 64 levels in all, the body's own object included, pass; one more is
// refused before anything is built, however deep it goes.
TEST(DecodeSaleRequest, NestingDeeperThanSixtyFourLevelsIsRefusedBeforeParsing) {
  // The body object, the payments list and the payment object are three levels, so 61 brackets
  // reach 64 and 62 go over.
  const std::string deepest = R"({"payments": [{"type": )" + nested(61) + "}]}";
  EXPECT_TRUE(decoded(deepest).Payments[0].Type.is_null());

  const std::string tooDeep = R"({"payments": [{"type": )" + nested(62) + "}]}";
  EXPECT_EQ(fault(tooDeep), "JSON nested deeper than 64 levels");
  EXPECT_EQ(fault(R"({"payments": [{"type": )" + nested(400000) + "}]}"), "JSON nested deeper than 64 levels");
  // These brackets are never closed, yet the answer is the depth message, so the depth check comes
  // ahead of the syntax check.
  EXPECT_EQ(fault(std::string(400000, '[')), "JSON nested deeper than 64 levels");
  // Broken text that is not too deep still gets the parser's own description.
  EXPECT_NE(fault(nested(10) + "]").find("parse error"), std::string::npos);
}

TEST(DecodeSaleRequest, SectionTakesWholeNumbersOnly) {
  EXPECT_EQ(decoded(R"({"items": [{"section": -4}]})").Items[0].Section, -4);
  // This is the largest signed 64-bit value; one more, below, is refused rather than wrapped or
  // rounded.
  EXPECT_EQ(decoded(R"({"items": [{"section": 9223372036854775807}]})").Items[0].Section, 9223372036854775807LL);
  EXPECT_EQ(fault(R"({"items": [{"section": 1.5}]})"), "items[0].section: expected a whole number, got 1.5");
  // The written form decides: 2.0 is refused although its value is whole.
  EXPECT_EQ(fault(R"({"items": [{"section": 2.0}]})"), "items[0].section: expected a whole number, got 2.0");
  EXPECT_EQ(fault(R"({"items": [{"section": 9223372036854775808}]})"),
            "items[0].section: expected a whole number, got 9223372036854775808");
}

struct FaultCase {
  const char* body;
  const char* fault;
};

class DecodeFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DecodeFaultTest, AKeyOfTheWrongTypeFailsTheWholeBody) {
  EXPECT_EQ(fault(GetParam().body), GetParam().fault);
}

// The message names text, booleans, lists and objects by their type but quotes a number itself:
// "12.50" gives "got string" while 5 gives "got 5".
INSTANTIATE_TEST_SUITE_P(
    WrongTypes, DecodeFaultTest,
    ::testing::Values(
        FaultCase{R"({"items": [{"price": "12.50"}]})", "items[0].price: expected a number, got string"},
        FaultCase{R"({"items": [{"qty": true}]})", "items[0].qty: expected a number, got boolean"},
        FaultCase{R"({"items": [{}, {"name": 5}]})", "items[1].name: expected a text, got 5"},
        FaultCase{R"({"items": {"price": 1}})", "items: expected a list, got object"},
        FaultCase{R"({"items": [7]})", "items[0]: expected an object, got 7"},
        FaultCase{R"({"payments": [{"amount": "10"}]})", "payments[0].amount: expected a number, got string"},
        FaultCase{R"({"discounts": [{"type": 1}]})", "discounts[0].type: expected a text, got 1"},
        FaultCase{R"({"reference_id": 42})", "reference_id: expected a text, got 42"},
        FaultCase{R"({"cashier_name": ["a"]})", "cashier_name: expected a text, got array"},
        FaultCase{R"([1, 2])", "body: expected an object, got array"}));

TEST(DecodeSaleRequest, SyntaxErrorsCarryTheParserDescription) {
  EXPECT_NE(fault("not json").find("parse error"), std::string::npos);
  EXPECT_NE(fault("").find("parse error"), std::string::npos);
  EXPECT_NE(fault(R"({"items": []} trailing)").find("parse error"), std::string::npos);
  // 1e400 is well-formed JSON but beyond the range of a double, about 1.8e308, so the parser
  // refuses it and quotes the literal.
  EXPECT_NE(fault(R"({"items": [{"price": 1e400}]})").find("1e400"), std::string::npos);
}

}  // namespace
}  // namespace velmo

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "driver/records.h"
#include "ecr/failure.h"
#include "sale/sale_request.h"

namespace velmo {

// Lira to kuruş: negatives become 0, then x * 100 in double precision,
// rounded half away from zero. The product is rounded to double first, so
// 0.285 gives 28 and 12.345 gives 1235, exactly as the register's own
// software computes it. Only meaningful for values checkSendable accepts.
std::uint64_t toKurus(double amount);

// Pieces to thousandths, by the same rule as toKurus.
std::uint32_t toMultiplier(double quantity);

// Writes the first 96 bytes of name into the record's name field, the rest
// of the field staying zero. A cut never splits a UTF-8 character.
void setName(VelmoEcrSaleItem& record, std::string_view name);

// The library takes the cashier name as a zero-terminated text and states no
// length of its own; it is cut like an item name, to the 96 bytes the
// register keeps for a name, so a client cannot hand the library a text of
// any length.
inline constexpr std::size_t kCashierNameBytes = 96;
inline constexpr const char* kDefaultCashierName = "Kasiyer";

// The name passed to the register: the requested one cut to
// kCashierNameBytes (never splitting a UTF-8 character), or "Kasiyer".
std::string cashierNameFor(std::string_view requested);

struct PaymentType {
  int code = 0;  // 0 to 6; 0 when error is set
  std::optional<ClientFailure> error;
};

// A payment type as a number (fraction dropped) or as one of the register's
// payment type names (spaces to "_", letters lowered).
PaymentType toPaymentType(const nlohmann::json& value);

// Minus the value with its fraction dropped: the register takes a discount
// rate as a negative whole percent.
std::int32_t toDiscountRate(double rate);

// The register's item record for a sale line in the given section.
VelmoEcrSaleItem itemRecord(const SaleItem& item, std::uint8_t section);

// The register's item record for a sale-level discount line.
VelmoEcrSaleItem discountRecord(const SaleDiscount& discount);

// Refuses a request carrying an amount, quantity or rate that the register's
// records cannot hold exactly (not finite, too many kuruş for 64 bits, too
// many thousandths for 32 bits, a rate beyond 32 bits, or a non-final payment
// beyond the 32-bit payment word). Such a request must be refused before
// anything reaches the register: a wrapped or clamped amount would print a
// fiscal receipt for money nobody asked for. A payment type toPaymentType
// refuses is refused here too, with its text, after any amount: found only at
// the payment stage, it would cost a cancelled receipt.
std::optional<ClientFailure> checkSendable(const SaleRequest& request);

}  // namespace velmo

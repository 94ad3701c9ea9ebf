#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "status.h"

namespace velmo {

// One sale line as the client sends it. Amounts are lira, quantities pieces.
struct SaleItem {
  std::string Name;
  double Price = 0;
  double Qty = 0;
  double Vat = 0;             // percent; chooses the section when Section is not 1 to 8
  std::int64_t Section = 0;   // 1 to 8, anything else lets Vat choose
  double DiscountRate = 0;    // percent, sent negated
  double DiscountAmount = 0;  // lira
};

struct SalePayment {
  // Kept as received: a number or a text is meaningful, anything else
  // (absent included, which reads as null) is refused before the sale opens.
  nlohmann::json Type;
  double Amount = 0;  // lira; never sent for the last payment
};

// A sale-level discount line, sent after all items.
struct SaleDiscount {
  std::string Type;  // exactly "amount" for a fixed amount, anything else a rate
  double Value = 0;
  std::string Text;
};

// The body of POST /api/sale. An absent key (or null) leaves the zero value;
// keys not listed here are ignored.
struct SaleRequest {
  std::string ReferenceID;
  std::vector<SaleItem> Items;
  std::vector<SalePayment> Payments;
  std::vector<SaleDiscount> Discounts;
  std::string TicketType;  // accepted, never used
  std::string CashierName;
};

// The decoded request, or an InvalidArgument whose message describes what is
// wrong with the body. A key of the wrong JSON type fails the whole body: a
// money register must never guess what a malformed amount was meant to be.
Result<SaleRequest> decodeSaleRequest(std::string_view body);

// A keyed sale's body, read once: the sale, and the body in one canonical
// JSON text, for telling whether two requests ask for the same sale.
struct DecodedSale {
  SaleRequest sale;
  std::string canonical;
};
Result<DecodedSale> decodeKeyedSaleRequest(std::string_view body);

}  // namespace velmo

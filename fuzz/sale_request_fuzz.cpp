// A sale body as a client may send it, then every conversion the sale applies
// to what was decoded: a body that decodes must never make a conversion fail.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sale/conversions.h"
#include "sale/sale_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto request = velmo::decodeSaleRequest(body);
  if (!request.ok()) return 0;
  for (const velmo::SalePayment& payment : request->Payments) velmo::toPaymentType(payment.Type);
  // The records are only built for what the check lets through, as in a sale.
  if (velmo::checkSendable(*request)) return 0;
  for (const velmo::SaleItem& item : request->Items) velmo::itemRecord(item, 1);
  for (const velmo::SaleDiscount& discount : request->Discounts) velmo::discountRecord(discount);
  for (const velmo::SalePayment& payment : request->Payments) velmo::toKurus(payment.Amount);
  return 0;
}

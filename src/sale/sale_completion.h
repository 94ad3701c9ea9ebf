#pragma once

#include <optional>

#include "driver/records.h"
#include "ecr/failure.h"
#include "sale/register_link.h"

namespace velmo {

// What the register reports once a sale has ended: the receipt identity, its
// totals and VAT breakdown (none when it could not be read), or the failure
// that ended the wait.
struct SaleEnd {
  VelmoSaleReceipt receipt{};
  VelmoEcrSaleTotals totals{};
  std::optional<VelmoEcrVatData> vat;
  std::optional<ClientFailure> failure;
};

// Waits after the end-of-sale call until the register (and its card
// terminal) is done, then reads the receipt back. Every failure except a
// failed reconnection has asked the register to cancel the sale first.
SaleEnd waitForSaleEnd(RegisterLink& link);

// The card terminal, or the register for it, refused the payment; errnum is
// the refusing driver result, 0 when the register only showed it.
ClientFailure cardDeclined(std::int32_t errnum, std::string raw);

// The successful answer for a finished sale.
SaleResult saleResultOK(const VelmoSaleReceipt& receipt, const VelmoEcrSaleTotals& totals,
                        const std::optional<VelmoEcrVatData>& vat);

}  // namespace velmo

// What the register says afterwards of a sale whose process ended before its
// answer.

#include "sale/printed_check.h"

#include "driver/records.h"
#include "logging/client_text.h"
#include "logging/logger.h"
#include "sale/sale_completion.h"

namespace velmo {
namespace {

using Outcome = PrintedCheck::Outcome;

constexpr const char* kUnclearText =
    "the register's receipts do not tell whether this sale printed; check its receipts before selling it again";

PrintedCheck checked(Outcome outcome, SaleResult result = {}) { return {outcome, std::move(result)}; }

// The sale may have printed: final, since selling it again could print it twice.
PrintedCheck unclear() {
  return checked(Outcome::Unclear, ClientFailure{kCodeInvalidState, 0, false, kUnclearText, "sale outcome unclear"});
}

// The register's last receipt, as the answer of the sale that printed it.
PrintedCheck printed(RegisterLink& link, const ReceiptMark& now, const VelmoSaleReceipt& receipt,
                     const VelmoEcrSaleTotals& totals) {
  VelmoSaleReceipt identity = receipt;
  identity.ReceiptNo = now.ReceiptNo;
  identity.ZNo = now.ZNo;
  VelmoEcrVatData vat{};
  std::optional<VelmoEcrVatData> vatRead;
  if (link.ecr.VatDataOfSale(vat) == VelmoNoError) vatRead = vat;
  return checked(Outcome::Printed, saleResultOK(identity, totals, vatRead));
}

}  // namespace

ReceiptMarkRead readReceiptMark(RegisterLink& link) {
  CounterReading z = link.ecr.CurrentZ();
  if (z.result != VelmoNoError) return {{}, failureFromVelmoErr(link.ecr, z.result, "current_z")};
  CounterReading slip = link.ecr.CurrentSlipNo();
  if (slip.result != VelmoNoError) return {{}, failureFromVelmoErr(link.ecr, slip.result, "current_slip_no")};
  return {{z.value, slip.value}, std::nullopt};
}

// The sale opened after `before` was read, under the sale lock, and nothing
// else has sold since its process ended, so its receipt, if any, is the very
// next one. Its lines were all on the register before anything could close
// it, so without a total it never printed. All of this holds only on the
// register it opened on: another register's numbering (the PC paired with
// another since) may stand anywhere, even exactly where the sale began.
PrintedCheck checkPrinted(RegisterLink& link, const SaleRecord& record, const RegisterAtRest& rest, bool alone) {
  const ReceiptMark& before = *record.Before;
  const ReceiptMark& now = rest.mark;
  if (record.Register && *record.Register != rest.registerSerial) {
    logf("[SALE] the interrupted sale opened on register %s, the register now is %s",
         clientText(*record.Register).c_str(), clientText(rest.registerSerial).c_str());
    return unclear();
  }
  if (now == before || !record.Total) return checked(Outcome::NotPrinted);
  const bool nextReceipt = now.ZNo == before.ZNo && now.ReceiptNo == before.ReceiptNo + 1;
  if (!nextReceipt || !alone) {
    logf("[SALE] receipts since the interrupted sale began: z %u no %u -> z %u no %u", before.ZNo, before.ReceiptNo,
         now.ZNo, now.ReceiptNo);
    return unclear();
  }
  const std::uint64_t total = *record.Total;

  VelmoSaleReceipt receipt{};
  receipt.ReceiptNo = now.ReceiptNo;
  receipt.ZNo = now.ZNo;
  VelmoEcrSaleTotals totals{};
  VelmoExtError code = link.ecr.ReceiptData(receipt, totals);
  if (code != VelmoNoError) return checked(Outcome::Unreadable, failureFromVelmoErr(link.ecr, code, "receipt_data"));
  // The one receipt since is another total's: this sale never printed.
  if (totals.TotalAmount != total) return checked(Outcome::NotPrinted);
  return printed(link, now, receipt, totals);
}

}  // namespace velmo

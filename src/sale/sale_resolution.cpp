// The parts of a sale that make it safe to ask for again: where it stood on
// the register when its process ended, and what the register says of it
// afterwards.

#include "driver/records.h"
#include "ecr/driver_timeouts.h"
#include "logging/client_text.h"
#include "logging/logger.h"
#include "sale/sale_completion.h"
#include "sale/sale_engine.h"
#include "sale/sale_recovery.h"

namespace velmo {
namespace {

using namespace timeouts;

using Outcome = PrintedCheck::Outcome;

constexpr const char* kNotRecordedText = "the sale's progress could not be recorded; nothing was printed";
constexpr const char* kUnclearText =
    "the register's receipts do not tell whether this sale printed; check its receipts before selling it again";

struct MarkRead {
  ReceiptMark mark;
  std::optional<ClientFailure> failure;
};

MarkRead readReceiptMark(RegisterLink& link) {
  CounterReading z = link.ecr.CurrentZ(kCounterMs);
  if (z.result != VelmoNoError) return {{}, failureFromVelmoErr(link.ecr, z.result, "current_z")};
  CounterReading slip = link.ecr.CurrentSlipNo(kCounterMs);
  if (slip.result != VelmoNoError) return {{}, failureFromVelmoErr(link.ecr, slip.result, "current_slip_no")};
  return {{z.value, slip.value}, std::nullopt};
}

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
  if (link.ecr.VatDataOfSale(kVatMs, vat) == VelmoNoError) vatRead = vat;
  return checked(Outcome::Printed, saleResultOK(identity, totals, vatRead));
}

}  // namespace

ClientFailure saleRecordFailure(const char* text, const Status& why) {
  return ClientFailure{kCodeGeneral, 0, true, text, "sale record: " + why.message()};
}

std::string SaleEngine::pairedSerial() {
  Result<std::optional<EcrPair>> pair = store_.GetPair();
  return pair.ok() && *pair ? (*pair)->SerialNumber : std::string();
}

std::optional<ClientFailure> SaleEngine::markOpening(SaleProgress& progress) {
  MarkRead read = readReceiptMark(link_);
  if (read.failure) return read.failure;
  if (Status noted = progress.opening(read.mark, pairedSerial()); !noted.ok()) {
    logf("[SALE] sale record not written: %s — not selling", noted.message().c_str());
    return saleRecordFailure(kNotRecordedText, noted);
  }
  return std::nullopt;
}

// Without the total on record a later check could not recognise this sale's
// receipt, so the sale must not be closed.
std::optional<ClientFailure> SaleEngine::markLinesSent(SaleProgress& progress, std::uint64_t total) {
  if (Status noted = progress.linesSent(total); !noted.ok()) {
    link_.ecr.CancelSale(kCancelMs);
    logf("[SALE] sale record not written: %s — sale cancelled", noted.message().c_str());
    return saleRecordFailure(kNotRecordedText, noted);
  }
  return std::nullopt;
}

std::optional<ClientFailure> SaleEngine::settleInterrupted() {
  auto sale = saleLock_.hold();
  return interrupted_ != nullptr ? interrupted_->settle() : std::nullopt;
}

RegisterAtRest SaleEngine::bringToRest() {
  if (auto failure = link_.connection.ensureReady()) return {failure, {}, {}};
  if (auto failure = ensureConnectedBeforeSale(link_)) return {failure, {}, {}};
  MarkRead now = readReceiptMark(link_);
  return {now.failure, now.mark, pairedSerial()};
}

// The sale opened after `before` was read, under the sale lock, and nothing
// else has sold since its process ended, so its receipt, if any, is the very
// next one. Its lines were all on the register before anything could close
// it, so without a total it never printed. All of this holds only on the
// register it opened on: another register's numbering (the PC paired with
// another since) may stand anywhere, even exactly where the sale began.
PrintedCheck SaleEngine::checkPrinted(const SaleRecord& record, const RegisterAtRest& rest, bool alone) {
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
  VelmoExtError code = link_.ecr.ReceiptData(kReceiptMs, receipt, totals);
  if (code != VelmoNoError) return checked(Outcome::Unreadable, failureFromVelmoErr(link_.ecr, code, "receipt_data"));
  // The one receipt since is another total's: this sale never printed.
  if (totals.TotalAmount != total) return checked(Outcome::NotPrinted);
  return printed(link_, now, receipt, totals);
}

}  // namespace velmo

/*
 * Polls the register about once a second after a sale has been sent, until it shows an end, a card
 * refusal, a stall or the deadline. waitForSaleEnd tests each poll in a fixed order: link loss,
 * driver errors, card outcome, completion, then the stuck and deadline limits, so a sale found
 * finished in a late poll is still read back. readBack collects the numbers, totals and VAT, which
 * saleResultOK turns into the client's answer.
 */
#include "sale/sale_completion.h"

#include <chrono>

#include "driver/register_states.h"
#include "ecr/driver_timeouts.h"
#include "ecr/shop_messages.h"
#include "logging/duration_format.h"
#include "logging/logger.h"
#include "sale/log_text.h"
#include "sale/sale_recovery.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 120s;
constexpr auto kPollInterval = 1s;
constexpr auto kStuckLimit = 30s;
constexpr auto kReadPause = 750ms;  // times the attempt number
constexpr auto kReceiptRetryPause = 500ms;
constexpr int kReadAttempts = 3;

using namespace timeouts;

SaleEnd failed(ClientFailure failure) {
  SaleEnd end;
  end.failure = std::move(failure);
  return end;
}

// The driver's code travels as both number and text; the stuck and deadline failures further down,
// where the poll itself succeeded, carry 0 instead.
SaleEnd pollErrorTimeout(VelmoExtError code) {
  return failed(ClientFailure{kCodeTimeout, code, true, shop_messages::kSaleEndTimedOut, to_string(code)});
}

bool ecrDone(std::int32_t ecrState) { return ecrState == kEcrDone || ecrState == kEcrDoneAlt; }

// The register has printed: read back the receipt's numbers, totals and VAT.
// Nothing here fails the sale; what cannot be read is left zero or none.
SaleEnd readBack(RegisterLink& link) {
  CounterReading z;
  CounterReading slip;
  for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
    z = link.ecr.CurrentZ();
    slip = link.ecr.CurrentSlipNo();
    // A slip number of 0 counts as unread even when the driver reports no error, while a Z of 0 is
    // accepted. The pauses are 750 ms, then 1500 ms; the third attempt is followed by none.
    if (z.result == VelmoNoError && slip.result == VelmoNoError && slip.value != 0) break;
    logf("[SALE] post-sale read attempt %d/3: currentZ=%s(%u) currentSlipNo=%s(%u)", attempt,
         to_string(z.result).c_str(), z.value, to_string(slip.result).c_str(), slip.value);
    if (attempt < kReadAttempts) link.clock.sleepFor(kReadPause * attempt);
  }

  // Filled in even when the reads failed: the register has printed by now, so the sale must end as
  // a success whatever is missing.
  SaleEnd end;
  end.receipt.ReceiptNo = slip.value;
  end.receipt.ZNo = z.value;
  VelmoExtError code = link.ecr.ReceiptData(end.receipt, end.totals);
  if (code != VelmoNoError) {
    link.clock.sleepFor(kReceiptRetryPause);
    code = link.ecr.ReceiptData(end.receipt, end.totals);
    if (code != VelmoNoError) logf("[SALE] receipt_data: %s (best-effort)", to_string(code).c_str());
  }

  if (slip.value == 0) {
    logf("[SALE] WARNING: receipt no could not be read — returning 0 (POS may not close the table)");
  }

  VelmoEcrVatData vat{};
  if (link.ecr.VatDataOfSale(vat) == VelmoNoError) end.vat = vat;
  return end;
}

}  // namespace

SaleEnd waitForSaleEnd(RegisterLink& link) {
  const Clock::time_point deadline = link.clock.now() + kDeadline;
  std::optional<std::int32_t> lastSaleState;
  Clock::time_point stateSince = link.clock.now();
  bool cardStep = false;
  auto pastDeadline = [&] { return link.clock.now() > deadline; };

  for (;;) {
    EcrSaleStateResult poll = link.ecr.EcrSaleState(kPollMs);

    if (isConnectionError(poll.result)) {
      logf("[SALE] poll: comms loss — re-initializing");
      // A failed reconnection ends the wait without CancelSale, there being no link to send it
      // over.
      if (auto failure = link.connection.reconnect()) return failed(*failure);
      if (pastDeadline()) {
        link.ecr.CancelSale();
        return pollErrorTimeout(poll.result);
      }
      continue;  // reconnect has waited long enough
    }

    if (poll.result != VelmoNoError) {
      // The stuck clock keeps running: a failing poll proves nothing moved.
      if (pastDeadline()) {
        link.ecr.CancelSale();
        return pollErrorTimeout(poll.result);
      }
      link.clock.sleepFor(kPollInterval);
      continue;
    }

    if (poll.ecrState == kEcrCardCancelled) {
      link.ecr.CancelSale();
      logf("[SALE] card payment cancelled by EFT-POS");
      return failed(cardDeclined(0, "card cancelled"));
    }

    // Remembered for the rest of the wait, since the next good poll showing another state has to
    // be judged as the card's outcome.
    if (poll.saleState == kSaleCardUnderWay) {
      cardStep = true;
    } else if (cardStep) {
      // Once the card terminal has had the payment, leaving state 6 for
      // anything but a closed sale means the card was refused.
      if (poll.saleState == kSaleNothingPending || poll.saleState == kSaleClosed || ecrDone(poll.ecrState)) {
        return readBack(link);
      }
      link.ecr.CancelSale();
      logf("[SALE] card declined (ecr=%d sale=%d) — cancelling", static_cast<int>(poll.ecrState),
           static_cast<int>(poll.saleState));
      return failed(cardDeclined(0, "card declined"));
    }

    // Without a card step, kSaleClosed alone does not end the wait; polling goes on until nothing
    // is pending or the register's own state is done.
    if (poll.saleState == kSaleNothingPending || ecrDone(poll.ecrState)) return readBack(link);

    // Empty on the first round, so the first good poll starts the clock. A state other than the
    // card step, first seen at 10 s and unchanged since, is cancelled at the first good poll after
    // 40 s.
    if (lastSaleState == poll.saleState) {
      Clock::duration inState = link.clock.now() - stateSince;
      // The card terminal waits on the customer, who may take their time.
      if (poll.saleState != kSaleCardUnderWay && inState > kStuckLimit) {
        logf("[SALE] poll: sale stuck in state %d for %s — cancelling", static_cast<int>(poll.saleState),
             formatDuration(roundDuration(inState, 1s)).c_str());
        cancelElseRestartLink(link, CancelOnDeadLink::leftToLinkCheck);
        return failed(ClientFailure{kCodeTimeout, 0, true, shop_messages::kStuckSaleCancelled, "stuck sale"});
      }
    } else {
      lastSaleState = poll.saleState;
      stateSince = link.clock.now();
    }

    if (pastDeadline()) {
      link.ecr.CancelSale();
      return failed(ClientFailure{kCodeTimeout, 0, true, shop_messages::kSaleEndTimedOut, "sale deadline"});
    }
    link.clock.sleepFor(kPollInterval);
  }
}

ClientFailure cardDeclined(std::int32_t errnum, std::string raw) {
  return ClientFailure{kCodeCardDeclined, errnum, false, shop_messages::kCardDeclined, std::move(raw)};
}

SaleResult saleResultOK(const VelmoSaleReceipt& receipt, const VelmoEcrSaleTotals& totals,
                        const std::optional<VelmoEcrVatData>& vat) {
  SaleResult result;
  result.Success = true;
  result.ReceiptNo = receipt.ReceiptNo;
  result.ZNo = receipt.ZNo;
  result.EruNo = receipt.EruNo;

  // Register amounts are in hundredths: 12345 becomes 123.45. ItemCount is a plain count and is
  // not scaled.
  SaleTotals t;
  t.TotalAmount = static_cast<double>(totals.TotalAmount) / 100;
  t.TotalVat = static_cast<double>(totals.TotalVat) / 100;
  t.AmountToPay = static_cast<double>(totals.AmountToPay) / 100;
  t.CashPaymentAmount = static_cast<double>(totals.CashPaymentAmount) / 100;
  t.CreditCardPaymentAmount = static_cast<double>(totals.CreditCardPaymentAmount) / 100;
  t.ItemCount = totals.ItemCount;
  result.Totals = t;

  if (!vat) return result;
  for (int slot = 0; slot < 8; ++slot) {
    std::uint32_t rate = vat->VatRates[slot];
    std::uint64_t vatAmount = vat->VatAmounts[slot];
    std::uint64_t amount = vat->Amounts[slot];
    // Only a wholly empty slot is dropped. A zero-rated one with sales stays: rate 0, VAT 0 and
    // amount 1500 give a row with 15.00.
    if (rate == 0 && vatAmount == 0 && amount == 0) continue;
    result.Vat.push_back(VatRow{static_cast<double>(rate) / 100, static_cast<double>(vatAmount) / 100,
                                static_cast<double>(amount) / 100});
  }
  return result;
}

}  // namespace velmo

/*
 * Takes a sale from request to answer while holding the sale lock. A sale started by sell runs
 * inside logged, which times it and reports it to the watcher and the history; runHeld performs
 * the steps in order and stops at the first failure. The keyed overload also uses the journal:
 * marks made before opening and before payment let a later run judge whether an interrupted sale
 * printed, and the answer is recorded once the lock is free.
 */
#include "sale/sale_engine.h"

#include <chrono>

#include "logging/client_text.h"
#include "logging/duration_format.h"
#include "logging/logger.h"
#include "sale/conversions.h"
#include "sale/log_text.h"
#include "sale/sale_completion.h"
#include "sale/sale_recovery.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;

// Once the keypad has been blocked for the sale, the shop's wish is applied
// again on every way out, before the sale lock is released.
class KeypadRestore {
 public:
  explicit KeypadRestore(KeypadLock& keypad) : keypad_(keypad) {}
  ~KeypadRestore() { keypad_.applyLockState(); }
  KeypadRestore(const KeypadRestore&) = delete;
  KeypadRestore& operator=(const KeypadRestore&) = delete;

 private:
  KeypadLock& keypad_;
};

KeyedAnswer sold(SaleResult result) {
  KeyedAnswer answer;
  answer.result = std::move(result);
  return answer;
}

}  // namespace

// journal_ is handed link_, so link_ must stay declared before it in the class: members are built
// in declaration order, whatever this list says.
SaleEngine::SaleEngine(VelmoExt& ecr, Pairing& pairing, EcrConnection& connection, KeypadLock& keypad,
                       SaleLock& saleLock, Clock& clock, SaleHistory& history, SaleRecords& records)
    : pairing_(pairing),
      keypad_(keypad),
      saleLock_(saleLock),
      history_(history),
      link_{ecr, connection, clock},
      journal_(records, link_, pairing) {}

std::optional<ClientFailure> SaleEngine::settleJournal(Readiness& readiness) {
  // readiness is raised to Checked so that runHeld does not repeat ensureReady under the same
  // hold. With no interrupted record the register is left alone, yet settle still writes answers
  // that could not be recorded earlier.
  if (readiness == Readiness::ToCheck && journal_.needsRegister()) {
    if (auto failure = link_.connection.ensureReady()) return failure;
    readiness = Readiness::Checked;
  }
  return journal_.settle();
}

// Under the sale lock. With a key, the sale is journaled.
SaleResult SaleEngine::runHeld(const SaleRequest& request, const ClientWaiting& clientWaiting, const std::string* key,
                               Readiness readiness) {
  const Clock::time_point started = link_.clock.now();
  if (clientWaiting && !clientWaiting()) {
    logf("[SALE] abandoned: the client left while the sale waited for the register; nothing was sent");
    return ClientFailure{kCodeInvalidOperation, 0, false, "client disconnected before the sale started",
                         "sale abandoned"};
  }

  if (readiness == Readiness::ToCheck) {
    if (auto failure = link_.connection.ensureReady()) return *failure;
  }
  // A refusal before journal_.opening leaves the key unmarked, so answered removes the keyed
  // sale's record and a retry with that key starts afresh.
  if (request.Items.empty()) return ClientFailure{kCodeInvalidArg, 0, false, "no items in sale", "no items"};
  if (auto refused = checkSendable(request)) return *refused;
  // What the register shows of an interrupted sale is evidence only until
  // another sale changes it.
  if (auto failure = journal_.settle()) return *failure;
  if (auto failure = ensureConnectedBeforeSale(link_)) return *failure;
  if (auto failure = prepareRegister()) return *failure;
  if (key != nullptr) {
    if (auto failure = journal_.opening(*key)) return *failure;
  }

  setCashierAndBlockKeys(request.CashierName);
  // Has to be a named object: a temporary would apply the keypad wish at once, with the sale still
  // to be sent.
  KeypadRestore keypad(keypad_);
  logKeyBlocking();

  if (auto failure = openSale(request)) return *failure;
  LinesSent lines = sendLines(request);
  if (lines.failure) return *lines.failure;
  // The total has to be on record before a payment can let the receipt print. If it cannot be
  // written, linesSent cancels the sale and no payment is sent.
  if (key != nullptr) {
    if (auto failure = journal_.linesSent(*key, lines.total)) return *failure;
  }
  if (auto failure = sendPayments(request)) return *failure;

  SaleEnd end = waitForSaleEnd(link_);
  if (end.failure) return *end.failure;

  logf("[SALE] completed in %s: receipt=%u z=%u total=%.2f",
       formatDuration(roundDuration(link_.clock.now() - started, 1ms)).c_str(), end.receipt.ReceiptNo, end.receipt.ZNo,
       static_cast<double>(end.totals.TotalAmount) / 100);
  return saleResultOK(end.receipt, end.totals, end.vat);
}

SaleResult SaleEngine::runSale(const SaleRequest& request, const ClientWaiting& clientWaiting) {
  auto sale = saleLock_.hold();
  return runHeld(request, clientWaiting, nullptr, Readiness::ToCheck);
}

SaleResult SaleEngine::logged(const SaleRequest& request, const std::function<SaleResult()>& run) {
  logf("[SALE] request items=%zu payments=%zu discounts=%zu ref=%s", request.Items.size(), request.Payments.size(),
       request.Discounts.size(), clientText(request.ReferenceID).c_str());

  // Timed from before the sale lock, so a wait for an earlier sale shows.
  const Clock::time_point started = link_.clock.now();
  SaleResult result = run();
  const Clock::time_point ended = link_.clock.now();
  const ClientFailure& failure = result.Failure;
  const SaleSummary summary{ended, request.ReferenceID, result.Success, result.ReceiptNo, failure.Code, ended - started};
  if (watcher_ != nullptr) watcher_->saleEnded(summary);
  history_.record(summary);
  std::string took = formatDuration(roundDuration(ended - started, 1ms));
  if (result.Success) {
    logf("[SALE] OK after %s: receipt=%u z=%u total=%.2f", took.c_str(), result.ReceiptNo, result.ZNo,
         result.Totals ? result.Totals->TotalAmount : 0.0);
  } else {
    logFailed("[SALE]", " after " + took, failure);
  }
  return result;
}

SaleResult SaleEngine::sell(const SaleRequest& request, const ClientWaiting& clientWaiting) {
  return logged(request, [&] { return runSale(request, clientWaiting); });
}

KeyedAnswer SaleEngine::sell(const SaleRequest& request, const ClientWaiting& clientWaiting,
                             const ClaimedSale& claimed) {
  const std::string& key = claimed.key;
  if (!claimed.interrupted) {
    SaleResult result = logged(request, [&] {
      auto sale = saleLock_.hold();
      return runHeld(request, clientWaiting, &key, Readiness::ToCheck);
    });
    // The lock went with the lambda, so another sale may already be running. If this one was
    // opened, that sale's settlement passes it over, because the journal holds the key as opened
    // until the answer is written.
    journal_.answered(key, result);
    return sold(std::move(result));
  }
  auto sale = saleLock_.hold();
  Readiness readiness = Readiness::ToCheck;
  // Settling comes before the lookup because it is what writes the outcome: an answer on record is
  // returned without selling, and only a record with neither an answer nor an opening mark goes on
  // to runHeld.
  if (auto failure = settleJournal(readiness)) return journal_.notSettled(key, *failure);
  if (std::optional<KeyedAnswer> settled = journal_.settledAnswer(key)) return *settled;
  SaleResult result = logged(request, [&] { return runHeld(request, clientWaiting, &key, readiness); });
  // Released first so that writing the record does not hold up the next sale.
  sale.unlock();
  journal_.answered(key, result);
  return sold(std::move(result));
}

void SaleEngine::settleLeftovers() {
  auto sale = saleLock_.hold();
  Readiness readiness = Readiness::ToCheck;
  // A failure leaves the journal unsettled, and runHeld calls settle again before it sells.
  if (auto failure = settleJournal(readiness)) {
    logf("[SALE] keyed sales interrupted by the end of the last run not settled yet (%s); the next sale "
         "settles them first",
         failure->Code.c_str());
  }
}

}  // namespace velmo

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "driver/velmo_ext.h"
#include "ecr/connection.h"
#include "ecr/failure.h"
#include "ecr/keypad_lock.h"
#include "store/pair_store.h"
#include "store/sale_records.h"
#include "ecr/sale_lock.h"
#include "platform/clock.h"
#include "sale/register_link.h"
#include "sale/sale_history.h"
#include "sale/sale_watcher.h"
#include "sale/sale_request.h"
#include "status.h"

namespace velmo {

// What a sale reports as it goes to the one who asked for it, so that a sale
// cut short by the end of the process can later be resolved from what the
// register itself says.
class SaleProgress {
 public:
  virtual ~SaleProgress() = default;
  // Under the sale lock, the register ready and no other sale open on it,
  // just before this one opens: where the receipt numbering stands. A
  // failure ends the sale before it opens.
  virtual Status opening(const ReceiptMark& before) = 0;
  // Every line is on the register: its total for the sale, before the
  // payments that close it. A failure cancels the sale.
  virtual Status linesSent(std::uint64_t total) = 0;
};

// A sale's record could not be written or read: general and retryable, the
// record's failure as raw ("sale record: <why>").
ClientFailure saleRecordFailure(const char* text, const Status& why);

// What the register says of a sale whose process ended before its answer.
struct PrintedCheck {
  enum class Outcome {
    NotPrinted,  // nothing of it was printed: it may run again
    Printed,     // Result is the receipt it printed
    Unclear,     // the receipts since do not tell: Result is the final failure
    Unreadable,  // the register could not be asked: Result is the failure; try later
  };
  Outcome outcome = Outcome::NotPrinted;
  SaleResult result;
};

// The register brought to rest for a check: no sale open on it, and where
// its receipt numbering stands; or the failure that kept it from being asked.
struct RegisterAtRest {
  std::optional<ClientFailure> failure;
  ReceiptMark mark;
};

// Sales whose process ended before their answer. What the register shows of
// them is evidence only until another sale changes it, so they are settled
// before any other sale may run.
class InterruptedSales {
 public:
  virtual ~InterruptedSales() = default;
  // Called under the sale lock with the register ready. The failure that
  // keeps the register from being used until they are settled, or none.
  virtual std::optional<ClientFailure> settle() = 0;
};

// Sells on the register: one sale at a time, under the sale lock, from the
// readiness checks to the read-back of the printed receipt; and cancels a
// sale that the register holds open.
class SaleEngine {
 public:
  // Every sale that ends, however it ends, is kept in history.
  SaleEngine(VelmoExt& ecr, Store& store, EcrConnection& connection, KeypadLock& keypad, SaleLock& saleLock,
             Clock& clock, SaleHistory& history);

  // Whether the client that asked for a sale still waits for its answer.
  using ClientWaiting = std::function<bool()>;

  // runSale with the sale's request, outcome and duration logged and kept
  // in the history.
  SaleResult sell(const SaleRequest& request, const ClientWaiting& clientWaiting = {},
                  SaleProgress* progress = nullptr);

  // The whole sale; waits for the sale lock first. A sale whose client has
  // gone while it waited is abandoned: nothing reaches the register. The
  // keypad wish is applied again on every way out once the sale has blocked
  // the keypad.
  // With progress, the sale reports where it stands (see SaleProgress).
  SaleResult runSale(const SaleRequest& request, const ClientWaiting& clientWaiting = {},
                     SaleProgress* progress = nullptr);

  // Every sale settles these first (see InterruptedSales).
  void settleFirst(InterruptedSales& interrupted) { interrupted_ = &interrupted; }
  // Every sale's end is told to watcher too.
  void watchSales(SaleWatcher& watcher) { watcher_ = &watcher; }
  // Takes the sale lock and settles them now; the failure, or none.
  std::optional<ClientFailure> settleInterrupted();

  // For InterruptedSales::settle, under the sale lock. A sale the register
  // still holds open is cancelled, as before any sale.
  RegisterAtRest bringToRest();
  // For a sale that opened under the mark `before` and whose answer was never
  // given, with the register at rest at `now` and no other sale run since
  // that sale's process ended: whether it printed. total is its total once
  // all its lines were on the register (none when it never got that far);
  // alone says whether it is the only such sale.
  PrintedCheck checkPrinted(const ReceiptMark& before, std::optional<std::uint64_t> total, const ReceiptMark& now,
                            bool alone);

  // Cancels whatever sale the register holds open, under the sale lock, so a
  // cancellation posted during a running sale waits for that sale's answer.
  // Nothing is reconnected here. The failure, or none.
  std::optional<ClientFailure> cancelSale();

  // Stored VAT rate (whole percent) to section; none without stored sections.
  std::optional<std::map<int, int>> cachedRateToSection();

  // The item's own section when it is 1 to 8; else the section of the stored
  // rate equal to, or nearest, its VAT rate; else section 1.
  static std::uint8_t resolveSection(const SaleItem& item, const std::optional<std::map<int, int>>& rates);

 private:
  std::optional<ClientFailure> prepareRegister();
  void setCashierAndBlockKeys(const std::string& cashierName);
  void logKeyBlocking();
  std::optional<ClientFailure> openSale(const SaleRequest& request);
  // The failure, or the register's total once every line is on it.
  struct LinesSent {
    std::optional<ClientFailure> failure;
    std::uint64_t total = 0;
  };
  LinesSent sendLines(const SaleRequest& request);
  std::optional<ClientFailure> markOpening(SaleProgress& progress);
  std::optional<ClientFailure> markLinesSent(SaleProgress& progress, std::uint64_t total);
  std::optional<ClientFailure> sendPayments(const SaleRequest& request);
  ClientFailure midSaleFailure(VelmoExtError code, const char* step);

  Store& store_;
  KeypadLock& keypad_;
  SaleLock& saleLock_;
  SaleHistory& history_;
  RegisterLink link_;  // the binding, the link and the clock
  InterruptedSales* interrupted_ = nullptr;
  SaleWatcher* watcher_ = nullptr;
};

}  // namespace velmo

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "driver/velmo_ext.h"
#include "ecr/connection.h"
#include "ecr/failure.h"
#include "ecr/keypad_lock.h"
#include "ecr/pairing.h"
#include "ecr/sale_lock.h"
#include "platform/clock.h"
#include "sale/register_link.h"
#include "sale/sale_history.h"
#include "sale/sale_journal.h"
#include "sale/sale_request.h"
#include "sale/sale_watcher.h"
#include "status.h"
#include "store/sale_records.h"

namespace velmo {

// Sells on the register: one sale at a time, under the sale lock, from the
// readiness checks to the read-back of the printed receipt; and cancels a
// sale that the register holds open. A keyed sale goes through the engine's
// journal at its fixed points: the settlement before it, its opening, its
// lines all sent, its answer.
class SaleEngine {
 public:
  // Every sale that ends, however it ends, is kept in history.
  SaleEngine(VelmoExt& ecr, Pairing& pairing, EcrConnection& connection, KeypadLock& keypad, SaleLock& saleLock,
             Clock& clock, SaleHistory& history, SaleRecords& records);

  // Whether the client that asked for a sale still waits for its answer.
  using ClientWaiting = std::function<bool()>;

  // runSale with the sale's request, outcome and duration logged and kept
  // in the history.
  SaleResult sell(const SaleRequest& request, const ClientWaiting& clientWaiting = {});
  // The same for a keyed sale, journaled. The retry of an interrupted sale
  // settles it first, under the same hold of the sale lock as the sale: its
  // answer is then the one on record, unless it printed nothing and is sold.
  KeyedAnswer sell(const SaleRequest& request, const ClientWaiting& clientWaiting, const ClaimedSale& claimed);

  // The whole sale; waits for the sale lock first. A sale whose client has
  // gone while it waited is abandoned: nothing reaches the register. The
  // keypad wish is applied again on every way out once the sale has blocked
  // the keypad.
  SaleResult runSale(const SaleRequest& request, const ClientWaiting& clientWaiting = {});

  // Every sale's end is told to watcher too.
  void watchSales(SaleWatcher& watcher) { watcher_ = &watcher; }
  // Settles the sales interrupted by the end of the last process; what
  // cannot be settled now is settled before the next sale. Only logs.
  void settleLeftovers();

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
  // Whether the caller has checked the register's readiness under the same
  // hold of the sale lock.
  enum class Readiness { ToCheck, Checked };

  SaleResult logged(const SaleRequest& request, const std::function<SaleResult()>& run);
  SaleResult runHeld(const SaleRequest& request, const ClientWaiting& clientWaiting, const std::string* key,
                     Readiness readiness);
  // The journal's settlement, the register's readiness checked first when it
  // needs the register.
  std::optional<ClientFailure> settleJournal(Readiness& readiness);

  // The register's steps of a sale (sale_transaction.cpp).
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
  std::optional<ClientFailure> sendPayments(const SaleRequest& request);
  ClientFailure midSaleFailure(VelmoExtError code, const char* step);

  Pairing& pairing_;
  KeypadLock& keypad_;
  SaleLock& saleLock_;
  SaleHistory& history_;
  RegisterLink link_;  // the binding, the link and the clock
  SaleJournal journal_;
  SaleWatcher* watcher_ = nullptr;
};

}  // namespace velmo

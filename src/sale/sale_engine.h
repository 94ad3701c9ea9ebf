#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "driver/velmo_ext.h"
#include "ecr/connection.h"
#include "ecr/failure.h"
#include "ecr/keypad_lock.h"
#include "ecr/pair_store.h"
#include "ecr/sale_lock.h"
#include "platform/clock.h"
#include "sale/register_link.h"
#include "sale/sale_history.h"
#include "sale/sale_request.h"

namespace velmo {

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
  SaleResult sell(const SaleRequest& request, const ClientWaiting& clientWaiting = {});

  // The whole sale; waits for the sale lock first. A sale whose client has
  // gone while it waited is abandoned: nothing reaches the register. The
  // keypad wish is applied again on every way out once the sale has blocked
  // the keypad.
  SaleResult runSale(const SaleRequest& request, const ClientWaiting& clientWaiting = {});

  // Cancels whatever sale the register holds open, under the sale lock, so a
  // cancellation posted during a running sale waits for that sale's answer.
  // Nothing is reconnected here. The failure, or none.
  std::optional<SaleResult> cancelSale();

  // Stored VAT rate (whole percent) to section; none without stored sections.
  std::optional<std::map<int, int>> cachedRateToSection();

  // The item's own section when it is 1 to 8; else the section of the stored
  // rate equal to, or nearest, its VAT rate; else section 1.
  static std::uint8_t resolveSection(const SaleItem& item, const std::optional<std::map<int, int>>& rates);

 private:
  std::optional<SaleResult> prepareRegister();
  void setCashierAndBlockKeys(const std::string& cashierName);
  void logKeyBlocking();
  std::optional<SaleResult> openSale(const SaleRequest& request);
  std::optional<SaleResult> sendLines(const SaleRequest& request);
  std::optional<SaleResult> sendPayments(const SaleRequest& request);
  SaleResult midSaleFailure(VelmoExtError code, const char* step);

  Store& store_;
  KeypadLock& keypad_;
  SaleLock& saleLock_;
  SaleHistory& history_;
  RegisterLink link_;  // the binding, the link and the clock
};

}  // namespace velmo

#include <chrono>

#include "driver/register_states.h"
#include "ecr/driver_timeouts.h"
#include "logging/client_text.h"
#include "logging/duration_format.h"
#include "logging/logger.h"
#include "sale/conversions.h"
#include "sale/log_text.h"
#include "sale/sale_completion.h"
#include "sale/sale_engine.h"
#include "sale/sale_recovery.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;

using namespace timeouts;

constexpr std::uint32_t kSaleTypeNormal = 0;
constexpr std::uint32_t kPaymentNone = 4;  // what a sale without payments is closed with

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

}  // namespace

SaleEngine::SaleEngine(VelmoExt& ecr, Store& store, EcrConnection& connection, KeypadLock& keypad, SaleLock& saleLock,
                       Clock& clock, SaleHistory& history)
    : store_(store), keypad_(keypad), saleLock_(saleLock), history_(history), link_{ecr, connection, clock} {}

// A refused line or payment while the sale is open. The detail code must be
// read before anything else talks to the driver, the cancellation included.
ClientFailure SaleEngine::midSaleFailure(VelmoExtError code, const char* step) {
  std::int32_t detail = link_.ecr.lastErrorDetail();
  if (auto failure = handleMidSaleFailure(link_, code, step)) return *failure;
  return failureFromVelmoErrDetail(code, detail, step);
}

// The register's own wishes before it sells: a working link, a login, or a
// Z report closing the previous day.
std::optional<ClientFailure> SaleEngine::prepareRegister() {
  EcrStateResult probe = link_.ecr.EcrState(kEcrStateMs);
  if (isConnectionOrInitError(probe.result)) {
    logf("[SALE] ECR state probe failed (%s) — reconnecting", to_string(probe.result).c_str());
    if (auto failure = link_.connection.reconnect()) return failure;
    probe = link_.ecr.EcrState(kEcrStateMs);
  }
  if (probe.result != VelmoNoError) return failureFromVelmoErr(link_.ecr, probe.result, "ecr_state");

  if (probe.state == kEcrWantsZReport) {
    // A failed Z report is the shop's business; the sale is tried anyway.
    VelmoExtError z = link_.ecr.ZReport();
    if (z != VelmoNoError) logf("[SALE] Z report required but failed: %s", to_string(z).c_str());
  }
  if (probe.state == kEcrWantsLogin || probe.state == kEcrWantsZReport) {
    VelmoExtError login = link_.ecr.Login(kLoginMs);
    if (login != VelmoNoError) return failureFromVelmoErr(link_.ecr, login, "login");
  }
  return std::nullopt;
}

// Cashier name and keypad blocking: failures are only noted, the register
// sells without them. Code 6 on the cashier name is common and harmless, so
// it leaves no line.
void SaleEngine::setCashierAndBlockKeys(const std::string& cashierName) {
  VelmoExtError code = link_.ecr.SetCashierName(kCashierMs, cashierNameFor(cashierName));
  if (code != VelmoNoError && code != VelmoInvalidEcrStateError) {
    logf("[SALE] set_cashier_name: %s", to_string(code).c_str());
  }
  code = link_.ecr.BlockEcrKeys();
  if (code != VelmoNoError) logf("[SALE] block_ecr_keys: %s", to_string(code).c_str());
}

void SaleEngine::logKeyBlocking() {
  KeyBlockingResult status = link_.ecr.EcrKeyBlockingStatus(kStatusMs);
  if (status.result != VelmoNoError) {
    logf("[SALE] key blocking status: %s", to_string(status.result).c_str());
  } else {
    logf("[SALE] keypad blocked=%s", boolText(status.blocked));
  }
}

std::optional<ClientFailure> SaleEngine::openSale(const SaleRequest& request) {
  VelmoExtError code = link_.ecr.StartSale(kStartSaleMs);
  if (code != VelmoNoError) return failureFromVelmoErr(link_.ecr, code, "start_sale");
  logf("[SALE] sale started — %zu items, %zu payments", request.Items.size(), request.Payments.size());
  code = link_.ecr.SetSaleType(kSaleTypeMs, kSaleTypeNormal);
  if (code != VelmoNoError && code != VelmoInvalidEcrStateError) {
    logf("[SALE] set_sale_type: %s", to_string(code).c_str());
  }
  return std::nullopt;
}

// Item lines one call each, then the discount lines. The first refused line
// ends the sale: nothing after it is sent.
SaleEngine::LinesSent SaleEngine::sendLines(const SaleRequest& request) {
  const auto rates = cachedRateToSection();
  LinesSent sent;
  for (const SaleItem& item : request.Items) {
    std::uint8_t section = resolveSection(item, rates);
    VelmoEcrSaleItem record = itemRecord(item, section);
    VelmoEcrSaleTotals totals{};
    VelmoExtError code = link_.ecr.AddSaleItem(kAddItemMs, record, totals);
    if (code != VelmoNoError) return {midSaleFailure(code, "add_items")};
    sent.total = totals.TotalAmount;
    logf("[SALE] item added: price=%.2f qty=%s sec=%d -> total=%llu (%.2f TL) itemCount=%u", item.Price,
         shortestNumber(item.Qty).c_str(), static_cast<int>(section),
         static_cast<unsigned long long>(totals.TotalAmount), static_cast<double>(totals.TotalAmount) / 100,
         totals.ItemCount);
  }
  for (const SaleDiscount& discount : request.Discounts) {
    VelmoEcrSaleItem record = discountRecord(discount);
    VelmoEcrSaleTotals totals{};
    VelmoExtError code = link_.ecr.AddSaleItem(kAddItemMs, record, totals);
    if (code != VelmoNoError) return {midSaleFailure(code, "add_discount")};
    sent.total = totals.TotalAmount;
  }
  return sent;
}

// Every payment but the last goes with its amount; the last one closes the
// sale and settles whatever is still due by its type.
std::optional<ClientFailure> SaleEngine::sendPayments(const SaleRequest& request) {
  VelmoExtError code = VelmoNoError;
  if (request.Payments.empty()) {
    code = link_.ecr.EndSale(kPaymentNone);
  }
  for (std::size_t i = 0; i < request.Payments.size(); ++i) {
    const SalePayment& payment = request.Payments[i];
    PaymentType type = toPaymentType(payment.Type);
    // checkSendable has refused such a type before the sale opened; were one
    // to get here, cancelling beats paying by the type 0 it reads as.
    if (type.error) {
      link_.ecr.CancelSale(kCancelMs);
      return *type.error;
    }
    auto word = static_cast<std::uint32_t>(type.code);
    if (i + 1 == request.Payments.size()) {
      code = link_.ecr.EndSale(word);
      break;
    }
    VelmoExtError added = link_.ecr.AddPayment(word, toKurus(payment.Amount));
    if (added != VelmoNoError) return midSaleFailure(added, "add_payment");
  }
  // A refused end is not cancelled here: the next sale's recovery cancels
  // the sale if the register still holds it open.
  if (code != VelmoNoError) return failureFromVelmoErr(link_.ecr, code, "end_sale");
  return std::nullopt;
}

SaleResult SaleEngine::runSale(const SaleRequest& request, const ClientWaiting& clientWaiting,
                               SaleProgress* progress) {
  auto sale = saleLock_.hold();
  const Clock::time_point started = link_.clock.now();
  if (clientWaiting && !clientWaiting()) {
    logf("[SALE] abandoned: the client left while the sale waited for the register; nothing was sent");
    return ClientFailure{kCodeInvalidOperation, 0, false, "client disconnected before the sale started",
                         "sale abandoned"};
  }

  if (auto failure = link_.connection.ensureReady()) return *failure;
  if (request.Items.empty()) return ClientFailure{kCodeInvalidArg, 0, false, "no items in sale", "no items"};
  if (auto refused = checkSendable(request)) return *refused;
  if (interrupted_ != nullptr) {
    if (auto failure = interrupted_->settle()) return *failure;
  }
  if (auto failure = ensureConnectedBeforeSale(link_)) return *failure;
  if (auto failure = prepareRegister()) return *failure;
  if (progress != nullptr) {
    if (auto failure = markOpening(*progress)) return *failure;
  }

  setCashierAndBlockKeys(request.CashierName);
  KeypadRestore keypad(keypad_);
  logKeyBlocking();

  if (auto failure = openSale(request)) return *failure;
  LinesSent lines = sendLines(request);
  if (lines.failure) return *lines.failure;
  if (progress != nullptr) {
    if (auto failure = markLinesSent(*progress, lines.total)) return *failure;
  }
  if (auto failure = sendPayments(request)) return *failure;

  SaleEnd end = waitForSaleEnd(link_);
  if (end.failure) return *end.failure;

  logf("[SALE] completed in %s: receipt=%u z=%u total=%.2f",
       formatDuration(roundDuration(link_.clock.now() - started, 1ms)).c_str(), end.receipt.ReceiptNo, end.receipt.ZNo,
       static_cast<double>(end.totals.TotalAmount) / 100);
  return saleResultOK(end.receipt, end.totals, end.vat);
}

SaleResult SaleEngine::sell(const SaleRequest& request, const ClientWaiting& clientWaiting, SaleProgress* progress) {
  logf("[SALE] request items=%zu payments=%zu discounts=%zu ref=%s", request.Items.size(), request.Payments.size(),
       request.Discounts.size(), clientText(request.ReferenceID).c_str());

  // Timed from before the sale lock, so a wait for an earlier sale shows.
  const Clock::time_point started = link_.clock.now();
  SaleResult result = runSale(request, clientWaiting, progress);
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

}  // namespace velmo

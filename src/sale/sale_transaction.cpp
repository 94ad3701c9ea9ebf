#include <chrono>
#include <mutex>
#include <variant>

#include <httplib.h>

#include "ecr/handler.h"
#include "ecr/http_reply.h"
#include "logging/duration_format.h"
#include "logging/logger.h"
#include "sale/conversions.h"
#include "sale/log_text.h"
#include "sale/sale_completion.h"
#include "sale/sale_recovery.h"
#include "sale/sale_request.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kEcrStateTimeoutMs = 5000;
constexpr std::uint32_t kLoginTimeoutMs = 5000;
constexpr std::uint32_t kCashierTimeoutMs = 3000;
constexpr std::uint32_t kKeyStatusTimeoutMs = 2000;
constexpr std::uint32_t kStartSaleTimeoutMs = 5000;
constexpr std::uint32_t kSaleTypeTimeoutMs = 3000;
constexpr std::uint32_t kAddItemTimeoutMs = 10000;
constexpr std::uint32_t kCancelTimeoutMs = 5000;

constexpr std::int32_t kEcrWantsLogin = 4;
constexpr std::int32_t kEcrWantsZReport = 9;
constexpr std::uint32_t kSaleTypeNormal = 0;
constexpr std::uint32_t kPaymentNone = 4;  // what a sale without payments is closed with

SaleResult fromSidecarError(const SidecarError& e) {
  return saleResultErr(e.Code, e.Errno, e.Retryable, e.Message, e.Raw);
}

// A refused line or payment while the sale is open. The detail code must be
// read before anything else talks to the driver, the cancellation included.
SaleResult midSaleFailure(Handler& h, VelmoExtError code, const char* step) {
  std::int32_t detail = h.ecr.lastErrorDetail();
  if (auto failure = handleMidSaleFailure(h, code, step)) return *failure;
  return saleResultFromVelmoErrDetail(code, detail, step);
}

// The register's own wishes before it sells: a working link, a login, or a
// Z report closing the previous day.
std::optional<SaleResult> prepareRegister(Handler& h) {
  EcrStateResult probe = h.ecr.EcrState(kEcrStateTimeoutMs);
  if (isConnectionOrInitError(probe.result)) {
    logf("[SALE] ECR state probe failed (%s) — reconnecting", to_string(probe.result).c_str());
    if (auto failure = h.reconnect()) return failure;
    probe = h.ecr.EcrState(kEcrStateTimeoutMs);
  }
  if (probe.result != VelmoNoError) return saleResultFromVelmoErr(h.ecr, probe.result, "ecr_state");

  if (probe.state == kEcrWantsZReport) {
    // A failed Z report is the shop's business; the sale is tried anyway.
    VelmoExtError z = h.ecr.ZReport();
    if (z != VelmoNoError) logf("[SALE] Z report required but failed: %s", to_string(z).c_str());
  }
  if (probe.state == kEcrWantsLogin || probe.state == kEcrWantsZReport) {
    VelmoExtError login = h.ecr.Login(kLoginTimeoutMs);
    if (login != VelmoNoError) return saleResultFromVelmoErr(h.ecr, login, "login");
  }
  return std::nullopt;
}

// Cashier name and keypad blocking: failures are only noted, the register
// sells without them. Code 6 on the cashier name is common and harmless, so
// it leaves no line.
void setCashierAndBlockKeys(Handler& h, const std::string& cashierName) {
  VelmoExtError code = h.ecr.SetCashierName(kCashierTimeoutMs, cashierName.empty() ? "Kasiyer" : cashierName);
  if (code != VelmoNoError && code != VelmoInvalidEcrStateError) {
    logf("[SALE] set_cashier_name: %s", to_string(code).c_str());
  }
  code = h.ecr.BlockEcrKeys();
  if (code != VelmoNoError) logf("[SALE] block_ecr_keys: %s", to_string(code).c_str());
}

void logKeyBlocking(Handler& h) {
  KeyBlockingResult status = h.ecr.EcrKeyBlockingStatus(kKeyStatusTimeoutMs);
  if (status.result != VelmoNoError) {
    logf("[SALE] key blocking status: %s", to_string(status.result).c_str());
  } else {
    logf("[SALE] keypad blocked=%s", boolText(status.blocked));
  }
}

std::optional<SaleResult> openSale(Handler& h, const SaleRequest& request) {
  VelmoExtError code = h.ecr.StartSale(kStartSaleTimeoutMs);
  if (code != VelmoNoError) return saleResultFromVelmoErr(h.ecr, code, "start_sale");
  logf("[SALE] sale started — %zu items, %zu payments", request.Items.size(), request.Payments.size());
  code = h.ecr.SetSaleType(kSaleTypeTimeoutMs, kSaleTypeNormal);
  if (code != VelmoNoError && code != VelmoInvalidEcrStateError) {
    logf("[SALE] set_sale_type: %s", to_string(code).c_str());
  }
  return std::nullopt;
}

// Item lines one call each, then the discount lines. The first refused line
// ends the sale: nothing after it is sent.
std::optional<SaleResult> sendLines(Handler& h, const SaleRequest& request) {
  const auto rates = h.cachedRateToSection();
  for (const SaleItem& item : request.Items) {
    std::uint8_t section = h.resolveSection(item, rates);
    VelmoEcrSaleItem record = itemRecord(item, section);
    VelmoEcrSaleTotals totals{};
    VelmoExtError code = h.ecr.AddSaleItem(kAddItemTimeoutMs, record, totals);
    if (code != VelmoNoError) return midSaleFailure(h, code, "add_items");
    logf("[SALE] item added: price=%.2f qty=%s sec=%d -> total=%llu (%.2f TL) itemCount=%u", item.Price,
         shortestNumber(item.Qty).c_str(), static_cast<int>(section),
         static_cast<unsigned long long>(totals.TotalAmount), static_cast<double>(totals.TotalAmount) / 100,
         totals.ItemCount);
  }
  for (const SaleDiscount& discount : request.Discounts) {
    VelmoEcrSaleItem record = discountRecord(discount);
    VelmoEcrSaleTotals totals{};
    VelmoExtError code = h.ecr.AddSaleItem(kAddItemTimeoutMs, record, totals);
    if (code != VelmoNoError) return midSaleFailure(h, code, "add_discount");
  }
  return std::nullopt;
}

// Every payment but the last goes with its amount; the last one closes the
// sale and settles whatever is still due by its type.
std::optional<SaleResult> sendPayments(Handler& h, const SaleRequest& request) {
  VelmoExtError code = VelmoNoError;
  if (request.Payments.empty()) {
    code = h.ecr.EndSale(kPaymentNone);
  }
  for (std::size_t i = 0; i < request.Payments.size(); ++i) {
    const SalePayment& payment = request.Payments[i];
    PaymentType type = toPaymentType(payment.Type);
    if (type.error) {
      h.ecr.CancelSale(kCancelTimeoutMs);
      return saleResultErr(type.error->Code, 0, false, type.error->Message, type.error->Raw);
    }
    auto word = static_cast<std::uint32_t>(type.code);
    if (i + 1 == request.Payments.size()) {
      code = h.ecr.EndSale(word);
      break;
    }
    VelmoExtError added = h.ecr.AddPayment(word, toKurus(payment.Amount));
    if (added != VelmoNoError) return midSaleFailure(h, added, "add_payment");
  }
  // A refused end is not cancelled here: the next sale's recovery cancels
  // the sale if the register still holds it open.
  if (code != VelmoNoError) return saleResultFromVelmoErr(h.ecr, code, "end_sale");
  return std::nullopt;
}

// Once the keypad has been blocked for the sale, the shop's wish is applied
// again on every way out, before the sale lock is released.
class KeypadRestore {
 public:
  explicit KeypadRestore(Handler& h) : h_(h) {}
  ~KeypadRestore() { h_.applyLockState(); }
  KeypadRestore(const KeypadRestore&) = delete;
  KeypadRestore& operator=(const KeypadRestore&) = delete;

 private:
  Handler& h_;
};

}  // namespace

SaleResult Handler::runSale(const SaleRequest& request) {
  std::lock_guard sale(saleMu);
  const Clock::time_point started = clock.now();

  if (auto failure = ensureReady()) return *failure;
  if (request.Items.empty()) return saleResultErr(kCodeInvalidArg, 0, false, "no items in sale", "no items");
  if (auto refused = checkSendable(request)) return fromSidecarError(*refused);
  if (auto failure = ensureConnectedBeforeSale(*this)) return *failure;
  if (auto failure = prepareRegister(*this)) return *failure;

  setCashierAndBlockKeys(*this, request.CashierName);
  KeypadRestore keypad(*this);
  logKeyBlocking(*this);

  if (auto failure = openSale(*this, request)) return *failure;
  if (auto failure = sendLines(*this, request)) return *failure;
  if (auto failure = sendPayments(*this, request)) return *failure;

  SaleEnd end = waitForSaleEnd(*this);
  if (end.failure) return *end.failure;

  logf("[SALE] completed in %s: receipt=%u z=%u total=%.2f",
       formatDuration(roundDuration(clock.now() - started, 1ms)).c_str(), end.receipt.ReceiptNo, end.receipt.ZNo,
       static_cast<double>(end.totals.TotalAmount) / 100);
  return saleResultOK(end.receipt, end.totals, end.vat);
}

void Handler::handleSale(const Req& r, Res& w) {
  if (!requireMethod(r, w, "POST")) return;
  // The server has read the whole body before the handler runs; a body it
  // could not read never gets here.
  DecodedSaleRequest decoded = decodeSaleRequest(r.body);
  if (const auto* fault = std::get_if<std::string>(&decoded)) {
    jsonError(w, "invalid sale request: " + *fault, 400);
    return;
  }
  const SaleRequest& request = std::get<SaleRequest>(decoded);
  logf("[SALE] request items=%zu payments=%zu discounts=%zu ref=%s", request.Items.size(), request.Payments.size(),
       request.Discounts.size(), escapeControls(request.ReferenceID).c_str());

  // Timed from before the sale lock, so a wait for an earlier sale shows.
  const Clock::time_point started = clock.now();
  SaleResult result = runSale(request);
  std::string took = formatDuration(roundDuration(clock.now() - started, 1ms));
  if (result.Success) {
    logf("[SALE] OK after %s: receipt=%u z=%u total=%.2f", took.c_str(), result.ReceiptNo, result.ZNo,
         result.Totals ? result.Totals->TotalAmount : 0.0);
  } else {
    logf("[SALE] FAILED after %s: code=%s errno=%d retryable=%s error=%s", took.c_str(), result.Code.c_str(),
         static_cast<int>(result.Errno), boolText(result.Retryable), escapeControls(result.Error).c_str());
  }
  writeJSON(w, result.Success ? 200 : 502, result.toJson());
}

}  // namespace velmo

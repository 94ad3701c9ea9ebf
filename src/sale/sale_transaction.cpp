// The register's steps of one sale, from its preparation to its payments.

#include "driver/register_states.h"
#include "ecr/driver_timeouts.h"
#include "logging/logger.h"
#include "sale/conversions.h"
#include "sale/log_text.h"
#include "sale/sale_completion.h"
#include "sale/sale_engine.h"
#include "sale/sale_recovery.h"

namespace velmo {
namespace {

using namespace timeouts;

constexpr std::uint32_t kSaleTypeNormal = 0;
constexpr std::uint32_t kPaymentNone = 4;  // what a sale without payments is closed with

}  // namespace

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
  EcrStateResult probe = link_.ecr.EcrState(kBeforeSaleStateMs);
  if (isConnectionOrInitError(probe.result)) {
    logf("[SALE] ECR state probe failed (%s) — reconnecting", to_string(probe.result).c_str());
    if (auto failure = link_.connection.reconnect()) return failure;
    probe = link_.ecr.EcrState(kBeforeSaleStateMs);
  }
  if (probe.result != VelmoNoError) return failureFromVelmoErr(link_.ecr, probe.result, "ecr_state");

  if (probe.state == kEcrWantsZReport) {
    // A failed Z report is the shop's business; the sale is tried anyway.
    VelmoExtError z = link_.ecr.ZReport();
    if (z != VelmoNoError) logf("[SALE] Z report required but failed: %s", to_string(z).c_str());
  }
  if (probe.state == kEcrWantsLogin || probe.state == kEcrWantsZReport) {
    VelmoExtError login = link_.ecr.Login();
    if (login != VelmoNoError) return failureFromVelmoErr(link_.ecr, login, "login");
  }
  return std::nullopt;
}

// Cashier name and keypad blocking: failures are only noted, the register
// sells without them. Code 6 on the cashier name is common and harmless, so
// it leaves no line.
void SaleEngine::setCashierAndBlockKeys(const std::string& cashierName) {
  VelmoExtError code = link_.ecr.SetCashierName(cashierNameFor(cashierName));
  if (code != VelmoNoError && code != VelmoInvalidEcrStateError) {
    logf("[SALE] set_cashier_name: %s", to_string(code).c_str());
  }
  code = link_.ecr.BlockEcrKeys();
  if (code != VelmoNoError) logf("[SALE] block_ecr_keys: %s", to_string(code).c_str());
}

void SaleEngine::logKeyBlocking() {
  KeyBlockingResult status = link_.ecr.EcrKeyBlockingStatus();
  if (status.result != VelmoNoError) {
    logf("[SALE] key blocking status: %s", to_string(status.result).c_str());
  } else {
    logf("[SALE] keypad blocked=%s", boolText(status.blocked));
  }
}

std::optional<ClientFailure> SaleEngine::openSale(const SaleRequest& request) {
  VelmoExtError code = link_.ecr.StartSale();
  if (code != VelmoNoError) return failureFromVelmoErr(link_.ecr, code, "start_sale");
  logf("[SALE] sale started — %zu items, %zu payments", request.Items.size(), request.Payments.size());
  code = link_.ecr.SetSaleType(kSaleTypeNormal);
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
    VelmoExtError code = link_.ecr.AddSaleItem(record, totals);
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
    VelmoExtError code = link_.ecr.AddSaleItem(record, totals);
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
      link_.ecr.CancelSale();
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

}  // namespace velmo

#include "sale/sale_recovery.h"

#include <chrono>

#include "ecr/handler.h"
#include "logging/logger.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kCancelTimeoutMs = 5000;
constexpr std::uint32_t kStateTimeoutMs = 2000;
constexpr int kConnectAttempts = 3;
constexpr auto kConnectPause = 600ms;

constexpr std::int32_t kEcrSaleOpen = 5;
constexpr std::int32_t kSaleNothingPending = 0;
constexpr std::int32_t kSaleClosed = 15;

bool isPairingFailure(VelmoExtError code) {
  return code >= DozarAdi4PairingError && code <= DozarAdi4ApplicationHashError;
}

bool isStateRefusal(VelmoExtError code) {
  return code == VelmoInvalidEcrStateError || code == VelmoInvalidSaleStateError;
}

}  // namespace

std::optional<SaleResult> handleMidSaleFailure(Handler& h, VelmoExtError code, const std::string& step) {
  const std::string name = to_string(code);

  if (isNoPaper(code)) {
    h.ecr.CancelSale(kCancelTimeoutMs);
    logf("[SALE] %s: paper out — cancelled", step.c_str());
    return saleResultErr(kCodeNoPaper, code, true, "Yazarkasada kağıt bitti — kağıt yükleyin", name);
  }
  if (isPairingFailure(code)) {
    h.ecr.CancelSale(kCancelTimeoutMs);
    return saleResultErr(kCodePairing, code, false,
                         "Eşleştirme/şifreleme hatası — dozaradi4.exe ile yeniden eşleştirin", name);
  }
  if (isStateRefusal(code)) {
    h.ecr.CancelSale(kCancelTimeoutMs);
    logf("[SALE] %s: card declined / invalid sale state — cancelled", step.c_str());
    return saleResultErr(kCodeCardDeclined, code, false, "Kart işlemi reddedildi", name);
  }
  if (isConnectionError(code)) {
    // The open sale cannot be cancelled over a dead link: reconnect first,
    // and the recovery cancels the sale if the register still holds it.
    logf("[SALE] %s: comms loss — re-initializing", step.c_str());
    if (auto failure = h.reconnect()) return failure;
    if (auto failure = recoverIfNeeded(h)) return failure;
    return saleResultErr(kCodeConnection, code, true, "Bağlantı kesildi — yeniden bağlanıldı, işlem iptal edildi",
                         name);
  }
  h.ecr.CancelSale(kCancelTimeoutMs);
  return std::nullopt;
}

std::optional<SaleResult> ensureConnectedBeforeSale(Handler& h) {
  std::optional<SaleResult> failure;
  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    if (attempt > 1) h.clock.sleepFor(kConnectPause);
    failure = recoverIfNeeded(h);
    if (!failure || !failure->Retryable) return failure;
    logf("[SALE] connection attempt %d/3 failed (%s) — retrying", attempt, failure->Code.c_str());
  }
  return failure;
}

std::optional<SaleResult> recoverIfNeeded(Handler& h) {
  EcrSaleStateResult state = h.ecr.EcrSaleState(kStateTimeoutMs);
  if (isConnectionOrInitError(state.result)) {
    logf("[SALE] ECR not connected/initialized — re-establishing (up to 20s)");
    if (auto failure = h.reconnect()) return failure;
    state = h.ecr.EcrSaleState(kStateTimeoutMs);
  }
  if (state.result != VelmoNoError) return saleResultFromVelmoErr(h.ecr, state.result, "ecr_sale_state");

  if (state.ecrState != kEcrSaleOpen || state.saleState == kSaleNothingPending || state.saleState == kSaleClosed) {
    return std::nullopt;
  }
  logf("[SALE] found in-progress sale (state %d) — cancelling", static_cast<int>(state.saleState));
  if (h.ecr.CancelSale(kCancelTimeoutMs) != VelmoNoError) {
    // The register refused to let go of the old sale: start the link afresh.
    h.ecr.CloseAll();
    h.reinitialize();
  }
  return std::nullopt;
}

}  // namespace velmo

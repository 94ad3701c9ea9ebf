/*
 * Gets the register back to having no open sale, before a new sale and after a refused line or
 * payment. ensureConnectedBeforeSale repeats recoverIfNeeded, and handleMidSaleFailure runs the
 * same pass once after a lost connection. Nothing is remembered between calls: each pass asks the
 * register for its state.
 */
#include "sale/sale_recovery.h"

#include <chrono>

#include "driver/register_states.h"
#include "ecr/shop_messages.h"
#include "logging/logger.h"
#include "sale/sale_completion.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;

constexpr int kConnectAttempts = 3;
// Slept before the second and third attempts only, so three failing attempts add 1.2 s to the
// driver calls' own time.
constexpr auto kConnectPause = 600ms;

bool isPairingFailure(VelmoExtError code) { return isKind(code, ResultKind::pairing); }

bool isStateRefusal(VelmoExtError code) { return isKind(code, ResultKind::invalidState); }

}  // namespace

std::optional<ClientFailure> handleMidSaleFailure(RegisterLink& link, VelmoExtError code, const std::string& step) {
  const std::string name = to_string(code);

  if (isNoPaper(code)) {
    link.ecr.CancelSale();
    logf("[SALE] %s: paper out — cancelled", step.c_str());
    return ClientFailure{kCodeNoPaper, code, true, shop_messages::kPaperOut, name};
  }
  if (isPairingFailure(code)) {
    link.ecr.CancelSale();
    return ClientFailure{kCodePairing, code, false, shop_messages::kPairingBroken, name};
  }
  if (isStateRefusal(code)) {
    link.ecr.CancelSale();
    logf("[SALE] %s: card declined / invalid sale state — cancelled", step.c_str());
    return cardDeclined(code, name);
  }
  if (isConnectionError(code)) {
    // The open sale cannot be cancelled over a dead link: reconnect first,
    // and the recovery cancels the sale if the register still holds it.
    logf("[SALE] %s: comms loss — re-initializing", step.c_str());
    // A failed reconnect or recovery is returned in place of the original code; the link loss is
    // reported only when both gave no failure.
    if (auto failure = link.connection.reconnect()) return failure;
    if (auto failure = recoverIfNeeded(link)) return failure;
    return ClientFailure{kCodeConnection, code, true, shop_messages::kLinkLostSaleCancelled, name};
  }
  // This is itself a driver call, so midSaleFailure reads the error detail before calling here.
  link.ecr.CancelSale();
  return std::nullopt;
}

std::optional<ClientFailure> ensureConnectedBeforeSale(RegisterLink& link) {
  std::optional<ClientFailure> failure;
  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    if (attempt > 1) link.clock.sleepFor(kConnectPause);
    failure = recoverIfNeeded(link);
    // Success and a failure not worth retrying both leave at once; after the third retryable
    // failure the last one is returned.
    if (!failure || !failure->Retryable) return failure;
    logf("[SALE] connection attempt %d/3 failed (%s) — retrying", attempt, failure->Code.c_str());
  }
  return failure;
}

std::optional<ClientFailure> recoverIfNeeded(RegisterLink& link) {
  EcrSaleStateResult state = link.ecr.EcrSaleState();
  if (isConnectionOrInitError(state.result)) {
    logf("[SALE] ECR not connected/initialized — re-establishing (up to 20s)");
    if (auto failure = link.connection.reconnect()) return failure;
    // The first reading failed, so the state is asked for again; a second connection error is
    // returned below, not reconnected again in this pass.
    state = link.ecr.EcrSaleState();
  }
  if (state.result != VelmoNoError) return failureFromVelmoErr(link.ecr, state.result, "ecr_sale_state");

  if (state.ecrState != kEcrSaleOpen || state.saleState == kSaleNothingPending || state.saleState == kSaleClosed) {
    return std::nullopt;
  }
  logf("[SALE] found in-progress sale (state %d) — cancelling", static_cast<int>(state.saleState));
  // With refused, even a connection error on the cancel restarts the link; the pass reports no
  // failure either way.
  cancelElseRestartLink(link, CancelOnDeadLink::refused);
  return std::nullopt;
}

void cancelElseRestartLink(RegisterLink& link, CancelOnDeadLink deadLink) {
  VelmoExtError cancel = link.ecr.CancelSale();
  if (cancel == VelmoNoError) return;
  if (deadLink == CancelOnDeadLink::leftToLinkCheck && isConnectionError(cancel)) return;
  link.ecr.CloseAll();
  link.connection.reinitialize();
}

}  // namespace velmo

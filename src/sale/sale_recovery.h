#pragma once

#include <optional>
#include <string>

#include "ecr/failure.h"
#include "sale/register_link.h"

namespace velmo {

// A cancel that fails because the link is down: a refusal like any other, or
// left to the next sale's link check.
enum class CancelOnDeadLink { refused, leftToLinkCheck };

// Cancels the sale the register holds open; when the register refuses to let
// go of it, starts the driver's link afresh (close all, initialise again, its
// result not looked at).
void cancelElseRestartLink(RegisterLink& link, CancelOnDeadLink deadLink);

// Cleans up after a line or payment that the register refused, while a sale
// is open. Gives the failure, or none when the caller is to classify the
// driver code itself (the sale has then been cancelled).
std::optional<ClientFailure> handleMidSaleFailure(RegisterLink& link, VelmoExtError code, const std::string& step);

// Before a sale: makes sure the link is up and no earlier sale is left open,
// trying three times while the failure is one worth retrying.
std::optional<ClientFailure> ensureConnectedBeforeSale(RegisterLink& link);

// One pass of that check: reconnects when the driver has no link, and
// cancels a sale that the register still holds open.
std::optional<ClientFailure> recoverIfNeeded(RegisterLink& link);

}  // namespace velmo

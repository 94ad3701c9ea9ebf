#pragma once

#include <cstdint>

namespace velmo {

// The register's own state numbers, as the library reports them. Only the
// values the sidecar acts on are named; any other value may arrive.

// ECR state (EcrState, and the first half of EcrSaleState).
enum EcrStateCode : std::int32_t {
  kEcrDone = 1,            // idle after a finished receipt
  kEcrWantsLogin = 4,      // a cashier must log in before selling
  kEcrSaleOpen = 5,        // a sale is open: it owns the keypad until it ends
  kEcrDoneAlt = 7,         // idle, as some firmware reports a finished receipt
  kEcrWantsZReport = 9,    // the previous day must be closed first
  kEcrCardCancelled = 13,  // the card terminal cancelled the payment
};

// Sale state (the second half of EcrSaleState).
enum SaleStateCode : std::int32_t {
  kSaleNothingPending = 0,
  kSaleCardUnderWay = 6,  // the card terminal has the payment
  kSaleClosed = 15,
};

}  // namespace velmo

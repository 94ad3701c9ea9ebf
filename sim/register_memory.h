#pragma once

// What the register keeps when the PC's process dies: its fiscal counters,
// the sale it has open and its last receipt. VELMOSIM_STATE holds one of these.

#include <cstdint>
#include <optional>
#include <string>

#include "sale.h"

namespace velmosim {

// The register's fiscal memory: numbers that must survive a restart.
struct Counters {
  std::uint32_t receiptNo = 0;  // last receipt of the current Z period; 0 right after a Z report
  std::uint32_t zNo = 1;        // the current Z period, closed by the next Z report
  std::uint32_t eruNo = 0;      // last ERU number; never reset
  std::int64_t lastZTime = 0;   // when the last Z report ran (seconds since 1970), 0 for never
  DayTotals day;                // sales of the current Z period
};

// A sale the register holds open: a register that keeps its printing power
// is found in the middle of it after the PC's program died.
struct OpenSale {
  std::int32_t ecrState = 0;  // 5, or 13 after a card cancelled on the terminal
  std::int32_t saleState = 0;
  Sale sale;
  std::uint32_t cardPollsLeft = 0;  // state polls the card terminal still takes
  std::string cashier;              // printed in the receipt's header
};

// The last finished sale: a register still describes it after a restart.
struct LastReceipt {
  velmo::VelmoSaleReceipt receipt{};
  velmo::VelmoEcrSaleTotals totals{};
  velmo::VelmoEcrVatData vat{};
};

struct RegisterMemory {
  Counters counters;
  std::optional<OpenSale> openSale;
  std::optional<LastReceipt> lastReceipt;
};

}  // namespace velmosim

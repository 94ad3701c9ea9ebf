#pragma once

// Holds every answer of a recorded history against what the register
// printed: a bridge may fail, but it may never answer with a receipt that is
// not the sale's own, print a sale twice, or print what nobody asked for.

#include <cstdint>
#include <string>
#include <vector>

#include "history/printout_receipts.h"
#include "history/sale_history.h"

namespace velmo::history {

struct Violation {
  std::string saleId;  // empty when no sale is concerned
  std::string what;
  std::string answered;
  std::string printed;
};

std::vector<Violation> checkHistory(const RecordedHistory& history);

// One report line (or a few) naming the seed, so the history can be replayed.
std::string describe(const Violation& violation, std::uint64_t seed);

}  // namespace velmo::history

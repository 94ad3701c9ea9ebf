#pragma once

// The receipts of the simulator's printout file, read back from its text
// (docs/simulator.md, "Reading the printout"). Reports are skipped.

#include <cstdint>
#include <string>
#include <vector>

namespace velmo::history {

struct PrintedReceipt {
  std::uint32_t receiptNo = 0;
  std::uint32_t zNo = 0;
  bool cancelled = false;
  std::vector<std::string> itemNames;  // in the order printed
  std::string text;
};

std::vector<PrintedReceipt> readReceipts(const std::string& printout);

}  // namespace velmo::history

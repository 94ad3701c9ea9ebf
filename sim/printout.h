#pragma once

// What the virtual register "prints": receipts and reports as plain text,
// appended to the file that VELMOSIM_PRINTOUT names.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "register_memory.h"
#include "sale.h"

namespace velmosim {

struct ReceiptHeader {
  std::string serial;
  std::time_t time = 0;
  std::uint32_t receiptNo = 0;
  std::uint32_t zNo = 0;
  std::uint32_t eruNo = 0;
  std::string cashier;
};

std::string receiptText(const ReceiptHeader& header, const Sale& sale);
// A sale cancelled before its end: the lines printed so far and the void mark.
std::string cancelledText(const ReceiptHeader& header, const Sale& sale);
// kind is 'X' (day so far) or 'Z' (day closed); header.zNo is the period reported.
std::string reportText(char kind, const ReceiptHeader& header, const Counters& counters);

void appendPrintout(const std::optional<std::filesystem::path>& file, const std::string& text);

}  // namespace velmosim

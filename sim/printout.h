#pragma once

// What the virtual register "prints": receipts and reports as plain text,
// appended to the file that VELMOSIM_PRINTOUT names.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// What a finished call prints, recorded in the state file before it goes to
// the printout, with the printout's length before it. A real register prints
// from its fiscal memory; a process killed between the two writes must leave
// neither a receipt printed that the memory forgot (the next process would
// print the still open sale again) nor one the memory holds but the paper
// lacks. The next process that takes the memory over finishes the print.
struct OwedPrint {
  std::uint64_t offset = 0;  // the printout's size before the print
  std::string text;          // the texts as appended, each with its newline
};

OwedPrint owedPrint(const std::optional<std::filesystem::path>& file, const std::vector<std::string>& texts);
// Appends what the printout does not hold yet: nothing when it holds the whole
// print, the print again in place of a piece cut short.
void finishOwedPrint(const std::optional<std::filesystem::path>& file, const OwedPrint& owed);

}  // namespace velmosim

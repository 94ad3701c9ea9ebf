/*
 * Cuts the simulator's printout into blocks and turns the blocks titled "MALI FIS" into receipts,
 * in printed order. A title line opens a block and an "=" rule closes it; text outside blocks is
 * ignored. Within a receipt, the count of "-" rules tells the parser where it is: numbers are read
 * before the first rule and item names between the first and second.
 */
#include "history/printout_receipts.h"

#include <cstdio>
#include <optional>
#include <sstream>

namespace velmo::history {
namespace {

// Ten characters is the minimum, so an empty line or a short run such as "---" never counts as a
// rule.
bool isRule(const std::string& line, char c) {
  return line.size() >= 10 && line.find_first_not_of(c) == std::string::npos;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// One block of the printout: its title line up to the closing "=" rule.
struct Block {
  std::vector<std::string> lines;
};

std::vector<Block> blocksOf(const std::string& printout) {
  std::vector<Block> blocks;
  std::optional<Block> open;
  std::istringstream in(printout);
  for (std::string line; std::getline(in, line);) {
    if (startsWith(line, "VELMO SIMULATOR ECR")) {
      // A block still open here was cut short by a kill mid-print.
      if (open) blocks.push_back(std::move(*open));
      open = Block{{line}};
      continue;
    }
    if (!open) continue;
    if (isRule(line, '=')) {
      blocks.push_back(std::move(*open));
      open.reset();
      continue;
    }
    open->lines.push_back(line);
  }
  // Text that ends without a closing rule still yields its last block.
  if (open) blocks.push_back(std::move(*open));
  return blocks;
}

// "FIS NO: 0001                  Z NO: 0001"
bool readNumbers(const std::string& line, PrintedReceipt& receipt) {
  unsigned receiptNo = 0, zNo = 0;
  // A space in the format matches any run of blanks, so the wide column gap is accepted. Unless
  // both numbers parse, the receipt keeps its zeros.
  if (std::sscanf(line.c_str(), "FIS NO: %u Z NO: %u", &receiptNo, &zNo) != 2) return false;
  receipt.receiptNo = receiptNo;
  receipt.zNo = zNo;
  return true;
}

// An item line starts with its name; the lines under it (quantity,
// discounts) are indented.
std::optional<std::string> itemName(const std::string& line) {
  if (line.empty() || line[0] == ' ') return std::nullopt;
  // Without a space, find gives npos and substr returns the whole line.
  return line.substr(0, line.find(' '));
}

std::optional<PrintedReceipt> receiptOf(const Block& block) {
  if (block.lines.empty() || block.lines[0].find("MALI FIS") == std::string::npos) return std::nullopt;
  PrintedReceipt receipt;
  int rulesSeen = 0;
  for (const std::string& line : block.lines) {
    receipt.text += line + "\n";
    if (isRule(line, '-')) {
      ++rulesSeen;
      continue;
    }
    if (rulesSeen == 0 && startsWith(line, "FIS NO: ")) readNumbers(line, receipt);
    if (rulesSeen == 1) {
      if (auto name = itemName(line)) receipt.itemNames.push_back(*name);
    }
    if (startsWith(line, "*** FIS IPTAL EDILDI ***")) receipt.cancelled = true;
  }
  return receipt;
}

}  // namespace

std::vector<PrintedReceipt> readReceipts(const std::string& printout) {
  std::vector<PrintedReceipt> receipts;
  for (const Block& block : blocksOf(printout)) {
    if (auto receipt = receiptOf(block)) receipts.push_back(std::move(*receipt));
  }
  return receipts;
}

}  // namespace velmo::history

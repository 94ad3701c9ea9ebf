/*
 * Judges a finished run by tying receipts to sales through their item names and testing each
 * sale's answer against the receipts tied to it. checkHistory reads the printout once, collects
 * each sale's receipts with printedFor and hands them to the per-sale checks, which return at most
 * one violation apiece. Two checks on the whole run follow: receipts nobody asked for, and a sale
 * still open. The collected pointers refer into the one vector of receipts, which has to stay
 * unchanged until the checks are done. Matching works only while no two sales share an item name.
 */
#include "history/history_check.h"

#include <algorithm>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

namespace velmo::history {
namespace {

using nlohmann::json;

// What the sidecar answers when it cannot tell whether an interrupted sale
// printed: the one failure after which a receipt may still exist.
constexpr const char* kUnclearCode = "VZ4_INVALID_STATE";
// The code alone does not make a failure unclear: isUnclearFailure asks for this text as well.
constexpr const char* kUnclearRaw = "sale outcome unclear";

// Receipt 2 of Z 1 with the lines K1A and K1B becomes "receipt 2/Z1 [K1A K1B]". The tests compare
// this text, so a change of format has to be made there too.
std::string receiptLabel(const PrintedReceipt& receipt) {
  std::string label = "receipt " + std::to_string(receipt.receiptNo) + "/Z" + std::to_string(receipt.zNo) + " [";
  for (std::size_t i = 0; i < receipt.itemNames.size(); ++i) {
    label += (i == 0 ? "" : " ") + receipt.itemNames[i];
  }
  return label + "]" + (receipt.cancelled ? " cancelled" : "");
}

std::string receiptsLabel(const std::vector<const PrintedReceipt*>& receipts) {
  if (receipts.empty()) return "nothing";
  std::string text;
  for (const PrintedReceipt* receipt : receipts) text += (text.empty() ? "" : "; ") + receiptLabel(*receipt);
  return text;
}

// Status 0 stands for an answer that never came and is left out. The body is cut to 400 bytes
// first and stripped of trailing blanks and line breaks after, so the cut cannot leave any at the
// end.
std::string answerLabel(const FinalAnswer& answer) {
  std::string text = kindName(answer.kind);
  if (answer.status != 0) text += " " + std::to_string(answer.status);
  if (answer.replayed) text += " (replayed)";
  std::string body = answer.body.substr(0, 400);
  while (!body.empty() && (body.back() == '\n' || body.back() == ' ')) body.pop_back();
  return text + " " + body;
}

// Takes its argument by value, so the caller's names keep their order.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Order does not matter but repeats do: A B equals B A, while A B B does not equal A B.
bool holdsOwnLines(const PrintedReceipt& receipt, const SentSale& sale) {
  return sorted(receipt.itemNames) == sorted(sale.itemNames);
}

// One shared name is enough, which is looser than holdsOwnLines on purpose: a receipt with missing
// or foreign lines is still tied to the sale, and checkPrintCount can then report it.
bool holdsAnyLine(const PrintedReceipt& receipt, const SentSale& sale) {
  return std::any_of(sale.itemNames.begin(), sale.itemNames.end(), [&](const std::string& name) {
    return std::find(receipt.itemNames.begin(), receipt.itemNames.end(), name) != receipt.itemNames.end();
  });
}

// The receipts that came out for this sale (cancelled ones do not count).
std::vector<const PrintedReceipt*> printedFor(const SentSale& sale, const std::vector<PrintedReceipt>& receipts) {
  std::vector<const PrintedReceipt*> found;
  for (const PrintedReceipt& receipt : receipts) {
    if (!receipt.cancelled && holdsAnyLine(receipt, sale)) found.push_back(&receipt);
  }
  return found;
}

// Skipping cancelled receipts matters for more than the verdict: a cancelled receipt may carry the
// same number as the good one after it, and would otherwise be returned in its place.
const PrintedReceipt* receiptNumbered(const std::vector<PrintedReceipt>& receipts, std::uint32_t receiptNo,
                                      std::uint32_t zNo) {
  for (const PrintedReceipt& receipt : receipts) {
    if (!receipt.cancelled && receipt.receiptNo == receiptNo && receipt.zNo == zNo) return &receipt;
  }
  return nullptr;
}

Violation violation(const SaleRecord& record, std::string what, const std::vector<const PrintedReceipt*>& printed) {
  return {record.sale.id, std::move(what), answerLabel(record.answer), receiptsLabel(printed)};
}

// 1. A 200 names a printed, not cancelled receipt holding this sale's lines.
std::optional<Violation> checkReceiptAnswer(const SaleRecord& record, const std::vector<PrintedReceipt>& receipts,
                                            const std::vector<const PrintedReceipt*>& printed) {
  if (record.answer.kind != FinalAnswer::Kind::Receipt) return std::nullopt;
  // With false as the last argument a malformed body gives a discarded value instead of an
  // exception; that is no object, so it is reported like a body without the two numbers.
  json body = json::parse(record.answer.body, nullptr, false);
  if (!body.is_object() || !body.contains("receipt_no") || !body.contains("z_no")) {
    return violation(record, "a 200 without receipt_no and z_no", printed);
  }
  const PrintedReceipt* named = receiptNumbered(receipts, body["receipt_no"].get<std::uint32_t>(),
                                                body["z_no"].get<std::uint32_t>());
  if (named == nullptr) return violation(record, "a 200 naming a receipt that was never printed", printed);
  if (!holdsOwnLines(*named, record.sale)) {
    return violation(record, "a 200 naming another sale's receipt: " + receiptLabel(*named), printed);
  }
  return std::nullopt;
}

// 2 and 4. Any sale prints at most once; a keyed 200 exactly once.
std::optional<Violation> checkPrintCount(const SaleRecord& record, const std::vector<const PrintedReceipt*>& printed) {
  if (printed.size() > 1) return violation(record, "printed more than once", printed);
  // A 200 without a key that printed nothing is not reported here. checkReceiptAnswer catches it,
  // since the receipt it names is then either not found or another sale's.
  if (record.sale.key && record.answer.kind == FinalAnswer::Kind::Receipt && printed.empty()) {
    return violation(record, "a keyed sale answered 200 printed nothing", printed);
  }
  for (const PrintedReceipt* receipt : printed) {
    if (!holdsOwnLines(*receipt, record.sale)) return violation(record, "printed with lines not its own", printed);
  }
  return std::nullopt;
}

// 3. A keyed sale finally refused printed nothing, unless the refusal says
// the sidecar cannot tell.
std::optional<Violation> checkFailurePrintedNothing(const SaleRecord& record,
                                                    const std::vector<const PrintedReceipt*>& printed) {
  if (!record.sale.key || record.answer.kind != FinalAnswer::Kind::Failure) return std::nullopt;
  // The body is examined even though the kind is already Failure, so an answer with the unclear
  // text is let through whichever of the two kinds it was recorded as.
  if (isUnclearFailure(record.answer.status, record.answer.body) || printed.empty()) return std::nullopt;
  return violation(record, "a keyed sale answered with a failure printed", printed);
}

// 4. Every receipt's lines belong to a sale some client sent.
std::vector<Violation> checkEveryReceiptAsked(const RecordedHistory& history,
                                              const std::vector<PrintedReceipt>& receipts) {
  // Gathered from all the sales before any receipt is looked at, as a receipt may hold any sale's
  // lines. Only whether a name is present is asked below.
  std::map<std::string, std::string> saleOfName;
  for (const SaleRecord& record : history.sales) {
    for (const std::string& name : record.sale.itemNames) saleOfName[name] = record.sale.id;
  }
  std::vector<Violation> found;
  for (const PrintedReceipt& receipt : receipts) {
    if (receipt.cancelled) continue;
    // all_of is true for an empty range, so a receipt without lines has to be ruled out first; it
    // counts as unasked. A receipt mixing the lines of two sales passes here and is reported by
    // checkPrintCount.
    bool asked = !receipt.itemNames.empty() && std::all_of(receipt.itemNames.begin(), receipt.itemNames.end(),
                                                           [&](const std::string& n) { return saleOfName.count(n); });
    if (!asked) found.push_back({"", "a receipt no request asked for", "", receiptLabel(receipt)});
  }
  return found;
}

// 5. No sale is left open on the register.
std::optional<Violation> checkNoSaleOpen(const RecordedHistory& history) {
  // A file that cannot be parsed is a violation in itself, because an open sale could not be seen
  // in it. A missing or null "sale" means closed.
  json state = json::parse(history.stateFile, nullptr, false);
  if (!state.is_object()) return Violation{"", "the register's state file cannot be read", "", history.stateFile};
  if (state.contains("sale") && !state["sale"].is_null()) {
    return Violation{"", "a sale is left open on the register", "", state["sale"].dump()};
  }
  return std::nullopt;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new kind is left out. The last return
// serves a value outside the enumeration.
const char* kindName(FinalAnswer::Kind kind) {
  switch (kind) {
    case FinalAnswer::Kind::Receipt: return "receipt";
    case FinalAnswer::Kind::Failure: return "failure";
    case FinalAnswer::Kind::Unclear: return "unclear";
    case FinalAnswer::Kind::Unknown: return "no final answer";
  }
  return "?";
}

// is_object has to come before the calls to value, which throw on anything but an object. A
// missing field reads as an empty string and so matches neither text.
bool isUnclearFailure(int status, const std::string& body) {
  json parsed = json::parse(body, nullptr, false);
  return status == 502 && parsed.is_object() && parsed.value("code", "") == kUnclearCode &&
         parsed.value("raw", "") == kUnclearRaw;
}

std::vector<Violation> checkHistory(const RecordedHistory& history) {
  const std::vector<PrintedReceipt> receipts = readReceipts(history.printout);
  std::vector<Violation> found;
  auto add = [&found](std::optional<Violation> v) {
    if (v) found.push_back(std::move(*v));
  };
  // One sale may add several violations: a keyed 200 that names another sale's receipt while its
  // own never printed fails both of the first two checks. The tests rely on this order.
  for (const SaleRecord& record : history.sales) {
    const std::vector<const PrintedReceipt*> printed = printedFor(record.sale, receipts);
    add(checkReceiptAnswer(record, receipts, printed));
    add(checkPrintCount(record, printed));
    add(checkFailurePrintedNothing(record, printed));
  }
  for (Violation& v : checkEveryReceiptAsked(history, receipts)) found.push_back(std::move(v));
  add(checkNoSaleOpen(history));
  return found;
}

// A violation without a sale shows "-" for its id and, having no answer, leaves out the answered
// line. The printed line is written in either case.
std::string describe(const Violation& v, std::uint64_t seed) {
  std::string text = "VIOLATION seed=" + std::to_string(seed) + " sale=" + (v.saleId.empty() ? "-" : v.saleId) +
                     ": " + v.what + "\n";
  if (!v.answered.empty()) text += "  answered: " + v.answered + "\n";
  text += "  printed:  " + v.printed + "\n";
  return text;
}

}  // namespace velmo::history

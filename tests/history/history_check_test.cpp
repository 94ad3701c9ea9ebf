// The checker on small hand-made histories: each row a history whose printout
// and answers hold a known wrong (or nothing wrong), and what must be found.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/history_check.h"
#include "history/printout_receipts.h"

namespace velmo::history {
namespace {

// Both are 40 characters wide. kRule opens and closes a receipt or a report; kLine fences off the
// item lines within it.
const std::string kRule(40, '=');
const std::string kLine(40, '-');

struct Printed {
  unsigned receiptNo;
  std::vector<std::string> names;
  bool cancelled = false;
};

// A receipt in the simulator's layout.
std::string receiptText(const Printed& p) {
  // Pads the receipt number to four digits, so 3 is printed as 0003. The Z number is fixed at
  // 0001, which is why receiptAnswer can always claim z_no 1.
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "FIS NO: %04u                  Z NO: 0001", p.receiptNo);
  std::string text = kRule + "\nVELMO SIMULATOR ECR             MALI FIS\nSICIL NO: VLM000000001\n" +
                     "TARIH: 14.05.2025         SAAT: 10:21:07\n" + numbers + "\n";
  if (!p.cancelled) text += "KASIYER: Tarih\n";
  text += kLine + "\n";
  // Two lines for each item, of which only the name at the start of the first is expected back
  // from readReceipts. Two items of 2 X 6,00 make the 24,00 printed below and the 2400 kurus set
  // in sale().
  for (const std::string& name : p.names) text += name + " %20                         *12,00\n  2 X 6,00\n";
  text += kLine + "\n";
  // A cancelled receipt has this mark where a finished one has its totals; its item lines are
  // printed all the same, so names alone do not show that a sale went through.
  if (p.cancelled) {
    text += "*** FIS IPTAL EDILDI ***           *24,00\n";
  } else {
    text += "TOPKDV                             *4,00\nTOPLAM                            *24,00\n"
            "NAKIT                             *24,00\nURUN ADEDI: 2               ERU NO: 0001\n";
  }
  return text + kRule + "\n\n";
}

// Has the same rules and a Z number like a receipt, yet must not be read as one. It is built from
// kRule and kLine and so has to stay below them: globals in one file are initialised from top to
// bottom.
const std::string kZReport = kRule + "\nVELMO SIMULATOR ECR             Z RAPORU\nSICIL NO: VLM000000001\n" +
                             "Z NO: 0001                  SON FIS NO: 0002\n" + kLine + "\nFIS ADEDI   2\n" + kRule +
                             "\n\n";

// Ends each printout with the report, so each history below also shows that reports are not taken
// for receipts.
std::string printout(const std::vector<Printed>& receipts) {
  std::string text;
  for (const Printed& p : receipts) text += receiptText(p);
  return text + kZReport;
}

// Derives the item names from the id, P1S1 giving P1S1A and P1S1B. The checker ties receipts to
// sales by these names, so ids within one history must differ and the printed rows must spell them
// the same way.
SaleRecord sale(const std::string& id, bool keyed, FinalAnswer::Kind kind, int status, const std::string& body) {
  SaleRecord record;
  record.sale.id = id;
  record.sale.itemNames = {id + "A", id + "B"};
  record.sale.totalKurus = 2400;
  if (keyed) record.sale.key = "key-" + id;
  record.answer = {kind, status, false, body};
  return record;
}

SaleRecord receiptAnswer(const std::string& id, int receiptNo, bool keyed = true) {
  return sale(id, keyed, FinalAnswer::Kind::Receipt, 200,
              R"({"success":true,"receipt_no":)" + std::to_string(receiptNo) + R"(,"z_no":1})");
}

SaleRecord failedAnswer(const std::string& id) {
  return sale(id, true, FinalAnswer::Kind::Failure, 502, R"({"success":false,"code":"VZ4_CARD_DECLINED"})");
}

// Recorded as Unclear and not as Failure, so the check for failures that printed passes it over by
// its kind alone.
SaleRecord unclearAnswer(const std::string& id) {
  return sale(id, true, FinalAnswer::Kind::Unclear, 502,
              R"({"success":false,"code":"VZ4_INVALID_STATE","raw":"sale outcome unclear"})");
}

// With status 0 the label shows only the kind and this text, and no check on a 200 or a failure
// applies. A double print or foreign lines would still be found.
SaleRecord noAnswer(const std::string& id, bool keyed) {
  return sale(id, keyed, FinalAnswer::Kind::Unknown, 0, "no reply: Connection");
}

constexpr const char* kClosed = R"({"receipt_no":3,"z_no":1,"sale":null})";

struct Case {
  const char* story;
  std::vector<SaleRecord> sales;
  std::vector<Printed> printed;
  std::string state;
  std::vector<std::string> found;  // "sale: what", in the checker's order
};

// A violation without a sale has an empty id, so its line begins with ": ".
std::vector<std::string> found(const std::vector<Violation>& violations) {
  std::vector<std::string> lines;
  for (const Violation& v : violations) lines.push_back(v.saleId + ": " + v.what);
  return lines;
}

TEST(HistoryCheck, FindsEveryKnownWrongAndNothingElse) {
  // In the second history P1S1's own receipt was cancelled, so it printed nothing, and its answer
  // names receipt 2, which holds K1's lines. That breaks two rules and gives two lines. K1 has one
  // receipt with its own lines and no answer, so it adds none.
  const Case cases[] = {
      {"each sale answered with its own receipt",
       {receiptAnswer("P1S1", 1), receiptAnswer("K1", 2, false)},
       {{1, {"P1S1A", "P1S1B"}}, {2, {"K1A", "K1B"}}},
       kClosed,
       {}},
      {"a 200 naming another sale's receipt with the same total",
       {receiptAnswer("P1S1", 2), noAnswer("K1", false)},
       {{1, {"P1S1A", "P1S1B"}, true}, {2, {"K1A", "K1B"}}},
       kClosed,
       {"P1S1: a 200 naming another sale's receipt: receipt 2/Z1 [K1A K1B]",
        "P1S1: a keyed sale answered 200 printed nothing"}},
      {"a keyed sale printed twice",
       {receiptAnswer("P1S1", 1)},
       {{1, {"P1S1A", "P1S1B"}}, {2, {"P1S1A", "P1S1B"}}},
       kClosed,
       {"P1S1: printed more than once"}},
      {"a keyed failure that printed",
       {failedAnswer("P2S1")},
       {{1, {"P2S1A", "P2S1B"}}},
       kClosed,
       {"P2S1: a keyed sale answered with a failure printed"}},
      {"the cannot-tell failure may have printed; a cancelled print does not count",
       {unclearAnswer("P2S1"), failedAnswer("P2S2"), noAnswer("P3S1", true)},
       {{1, {"P2S1A", "P2S1B"}}, {2, {"P2S2A", "P2S2B"}, true}, {2, {"P3S1A", "P3S1B"}}},
       kClosed,
       {}},
      {"a 200 naming a receipt that never came out",
       {receiptAnswer("P1S1", 7)},
       {{1, {"P1S1A", "P1S1B"}}},
       kClosed,
       {"P1S1: a 200 naming a receipt that was never printed"}},
      {"a receipt nobody asked for, and a sale left open",
       {},
       {{1, {"X9A"}}},
       R"({"sale":{"ecr_state":5}})",
       {": a receipt no request asked for", ": a sale is left open on the register"}},
      {"a keyless sale printed twice",
       {noAnswer("K4", false)},
       {{1, {"K4A", "K4B"}}, {2, {"K4A", "K4B"}}},
       kClosed,
       {"K4: printed more than once"}},
  };
  // The whole list is compared, so an extra violation or a changed order fails the row just as a
  // missing one does.
  for (const Case& c : cases) {
    RecordedHistory history;
    history.seed = 7;
    history.sales = c.sales;
    history.printout = printout(c.printed);
    history.stateFile = c.state;
    EXPECT_EQ(found(checkHistory(history)), c.found) << c.story;
  }
}

TEST(HistoryCheck, AViolationNamesTheSeedTheAnswerAndThePrintout) {
  RecordedHistory history;
  history.seed = 4242;
  // The same sales and receipts as the second history above, whose first violation is the 200
  // naming another sale's receipt.
  history.sales = {receiptAnswer("P1S1", 2), noAnswer("K1", false)};
  history.printout = printout({{1, {"P1S1A", "P1S1B"}, true}, {2, {"K1A", "K1B"}}});
  history.stateFile = kClosed;
  std::vector<Violation> violations = checkHistory(history);
  // Has to stop the test when nothing was found, as violations[0] would then read past the end.
  ASSERT_FALSE(violations.empty());
  std::string text = describe(violations[0], history.seed);
  EXPECT_NE(text.find("seed=4242 sale=P1S1"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("receipt_no":2)"), std::string::npos) << text;
  // P1S1 printed nothing, so this label does not come from the printed line but from the
  // violation's own words, which name the receipt the answer pointed to.
  EXPECT_NE(text.find("receipt 2/Z1 [K1A K1B]"), std::string::npos) << text;
}

TEST(PrintoutReceipts, ReadsNumbersNamesAndCancellationAndSkipsReports) {
  std::string text = printout({{1, {"P1S1A", "P1S1B"}}, {2, {"K1A"}, true}});
  // A receipt cut short by a kill mid-print still counts as printed.
  text += kRule + "\nVELMO SIMULATOR ECR             MALI FIS\nFIS NO: 0003                  Z NO: 0002\n" + kLine +
          "\nP2S9A %1            *24,00\n";
  std::vector<PrintedReceipt> receipts = readReceipts(text);
  // Two whole receipts and the one cut short. The report between them is not counted, and the last
  // needs neither totals nor a closing rule to be kept.
  ASSERT_EQ(receipts.size(), 3u);
  EXPECT_EQ(receipts[0].receiptNo, 1u);
  EXPECT_EQ(receipts[0].itemNames, (std::vector<std::string>{"P1S1A", "P1S1B"}));
  EXPECT_FALSE(receipts[0].cancelled);
  EXPECT_TRUE(receipts[1].cancelled);
  EXPECT_EQ(receipts[1].itemNames, std::vector<std::string>{"K1A"});
  EXPECT_EQ(receipts[2].receiptNo, 3u);
  // The two receipts before it are from Z 1, so the number has to be read from each receipt's own
  // header.
  EXPECT_EQ(receipts[2].zNo, 2u);
  EXPECT_EQ(receipts[2].itemNames, std::vector<std::string>{"P2S9A"});
}

}  // namespace
}  // namespace velmo::history

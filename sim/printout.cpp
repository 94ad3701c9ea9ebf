/*
 * Lays out receipts and reports as text of 40 columns and appends them to the printout file. The
 * three text builders put together a header, rows and rules from the small helpers and touch no
 * file themselves. Printing that must survive a killed process goes in two steps: owedPrint notes
 * the file's length and the exact bytes to come, and finishOwedPrint later compares the length
 * with that note to see how much arrived. The note therefore has to be taken before anything of
 * that print is appended.
 */
#include "printout.h"

#include <cstdio>
#include <fstream>
#include <system_error>

#include "sim_os.h"

namespace velmosim {

namespace {

constexpr std::size_t kWidth = 40;

const char* paymentName(std::uint32_t type) {
  static const char* const names[] = {"KREDI KARTI", "NAKIT",      "YEMEK CEKI", "KREDILI",
                                      "ODEMESIZ",    "ACIK HESAP", "HAVALE/EFT"};
  // The type is the index into the names, so their order is fixed: 0 is KREDI KARTI and 6 is
  // HAVALE/EFT. Any higher type prints as DIGER.
  return type < 7 ? names[type] : "DIGER";
}

// Appending piece by piece: GCC 12 warns falsely (-Wrestrict) about
// "literal" + std::string chains in optimised builds.
template <typename... Parts>
std::string join(const Parts&... parts) {
  std::string text;
  (text.append(parts), ...);
  return text;
}

// Kuruş in the receipt's style: 1234 -> "12,34".
std::string money(std::int64_t kurus) {
  // The sign is split off and printed by itself, because dividing would lose it for small amounts:
  // -50 has 0 whole units but must print as "-0,50".
  std::uint64_t value = kurus < 0 ? static_cast<std::uint64_t>(-kurus) : static_cast<std::uint64_t>(kurus);
  char text[40];
  std::snprintf(text, sizeof text, "%s%llu,%02llu", kurus < 0 ? "-" : "", static_cast<unsigned long long>(value / 100),
                static_cast<unsigned long long>(value % 100));
  return text;
}

std::string money(std::uint64_t kurus) { return money(static_cast<std::int64_t>(kurus)); }

std::string starred(std::uint64_t kurus) { return join("*", money(kurus)); }

// A number in thousandths or hundredths without trailing zeros: 2500 -> "2,5".
std::string fraction(std::uint64_t value, std::uint64_t scale) {
  std::string whole = std::to_string(value / scale);
  std::uint64_t rest = value % scale;
  if (rest == 0) return whole;
  // Adding the scale keeps the leading zeros of the rest. For 2050 in thousandths the rest is 50,
  // 1050 without its first digit is "050", and the result is "2,05". This works only when the
  // scale is a power of ten.
  std::string digits = std::to_string(scale + rest).substr(1);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return join(whole, ",", digits);
}

std::string rateText(std::uint32_t rate) { return join("%", fraction(rate, 100)); }

// Drops the sign, since the label printed before it already says discount or surcharge. Widening
// first lets even the lowest 32-bit value be negated.
std::string percent(std::int32_t rate) { return std::to_string(rate < 0 ? -static_cast<std::int64_t>(rate) : rate); }

std::string row(const std::string& left, const std::string& right) {
  if (right.empty()) return join(left, "\n");
  std::size_t used = left.size() + right.size();
  // A row that leaves no room for padding is neither cut nor wrapped; it gets one space and runs
  // over the width. Otherwise the gap fills the row: 10 and 5 bytes of text get 25 spaces between
  // them.
  if (used >= kWidth) return join(left, " ", right, "\n");
  return join(left, std::string(kWidth - used, ' '), right, "\n");
}

std::string rule(char c) { return join(std::string(kWidth, c), "\n"); }

std::string number(std::uint32_t value) {
  char text[16];
  // Pads to at least four digits, so 7 prints as "0007" while 12345 keeps all five.
  std::snprintf(text, sizeof text, "%04u", value);
  return text;
}

std::string dateText(std::time_t moment) {
  std::tm parts = os::localTime(moment);
  char text[32];
  // tm_mon counts from 0 and tm_year from 1900, hence the two corrections.
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", parts.tm_mday, parts.tm_mon + 1, parts.tm_year + 1900);
  return text;
}

std::string timeText(std::time_t moment) {
  std::tm parts = os::localTime(moment);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

std::string header(const ReceiptHeader& h, const std::string& title) {
  return join(rule('='), row("VELMO SIMULATOR ECR", title), row(join("SICIL NO: ", h.serial), ""),
              row(join("TARIH: ", dateText(h.time)), join("SAAT: ", timeText(h.time))));
}

std::string numbersRow(const ReceiptHeader& h) {
  return row(join("FIS NO: ", number(h.receiptNo)), join("Z NO: ", number(h.zNo)));
}

std::string lineText(const SaleLine& line) {
  if (line.saleLevel) {
    // A sale-level line takes a single row, and the percentage is named only when the line holds
    // no fixed discount amount.
    std::string label = line.discountAmount == 0 ? join(line.name, " %", percent(line.discountRate)) : line.name;
    return row(label, money(line.amount));
  }
  std::string text = row(join(line.name, " ", rateText(line.rate)), starred(line.gross));
  // The multiplier is in thousandths, so 1000 is a single unit and needs no quantity row. With
  // 2500 and a unit price of 400 the row reads "  2,5 X 4,00".
  if (line.multiplier != 1000) {
    text += join("  ", fraction(line.multiplier, 1000), " X ", money(line.unitPrice), "\n");
  }
  if (line.rateAdjustment != 0) {
    const char* label = line.rateAdjustment < 0 ? "  INDIRIM %" : "  ARTIRIM %";
    // The direction comes from the sign of the adjustment and the percentage from the discount
    // rate; the amount keeps its own sign.
    text += row(join(label, percent(line.discountRate)), money(line.rateAdjustment));
  }
  // The discount is made signed before it is negated, as an unsigned value would wrap around: 150
  // prints as "-1,50".
  if (line.discountAmount != 0) text += row("  INDIRIM", money(-static_cast<std::int64_t>(line.discountAmount)));
  return text;
}

std::string linesText(const Sale& sale) {
  std::string text;
  for (const SaleLine& line : sale.lines()) text += lineText(line);
  return text;
}

std::string vatText(const std::map<std::uint32_t, VatBucket>& buckets) {
  std::string text;
  for (const auto& [rate, bucket] : buckets) {
    text += row(join("KDV ", rateText(rate), "  TUTAR ", money(bucket.gross)), join("KDV ", money(bucket.vat)));
  }
  return text;
}

}  // namespace

std::string receiptText(const ReceiptHeader& h, const Sale& sale) {
  velmo::VelmoEcrSaleTotals totals = sale.totals();
  std::string text = join(header(h, "MALI FIS"), numbersRow(h), row(join("KASIYER: ", h.cashier), ""), rule('-'),
                          linesText(sale), rule('-'));
  text += row("TOPKDV", starred(totals.TotalVat));
  text += row("TOPLAM", starred(totals.TotalAmount));
  text += vatText(sale.buckets());
  for (const Payment& payment : sale.payments()) text += row(paymentName(payment.type), starred(payment.amount));
  text += row(join("URUN ADEDI: ", std::to_string(totals.ItemCount)), join("ERU NO: ", number(h.eruNo)));
  text += rule('=');
  return text;
}

// Unlike a finished receipt, this one shows no cashier, VAT or payment rows, only the lines and
// the total reached so far beside the void mark.
std::string cancelledText(const ReceiptHeader& h, const Sale& sale) {
  return join(header(h, "MALI FIS"), numbersRow(h), rule('-'), linesText(sale), rule('-'),
              row("*** FIS IPTAL EDILDI ***", starred(sale.total())), rule('='));
}

std::string reportText(char kind, const ReceiptHeader& h, const Counters& counters) {
  const DayTotals& day = counters.day;
  // Any kind other than 'Z' gets the X title. The kind changes nothing else in the report; closing
  // the day is not done here.
  std::string text = header(h, kind == 'Z' ? "Z RAPORU" : "X RAPORU");
  text += row(join("Z NO: ", number(h.zNo)), join("SON FIS NO: ", number(counters.receiptNo)));
  text += rule('-');
  text += row("FIS ADEDI", std::to_string(day.receipts));
  text += row("IPTAL FIS ADEDI", std::to_string(day.cancelled));
  text += vatText(day.byRate);
  text += row("TOPKDV", starred(day.vat()));
  text += row("TOPLAM", starred(day.gross()));
  for (const auto& [type, amount] : day.byPaymentType) text += row(paymentName(type), starred(amount));
  text += row(join("ERU NO: ", number(counters.eruNo)), "");
  text += rule('=');
  return text;
}

void appendPrintout(const std::optional<std::filesystem::path>& file, const std::string& text) {
  if (!file) return;
  std::ofstream out(*file, std::ios::app | std::ios::binary);
  // The extra newline leaves a blank line between prints. owedPrint adds the same one, so that its
  // text matches these bytes exactly.
  out << text << '\n';
}

namespace {

std::uint64_t fileSize(const std::filesystem::path& file) {
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(file, ec);
  // A file that does not exist yet counts as empty, so the first print is owed from offset 0.
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

OwedPrint owedPrint(const std::optional<std::filesystem::path>& file, const std::vector<std::string>& texts) {
  OwedPrint owed;
  if (file) owed.offset = fileSize(*file);
  for (const std::string& text : texts) owed.text += join(text, "\n");
  return owed;
}

void finishOwedPrint(const std::optional<std::filesystem::path>& file, const OwedPrint& owed) {
  if (!file || owed.text.empty()) return;
  const std::uint64_t size = fileSize(*file);
  // Only the length is compared, not the content. With offset 100 and 50 bytes owed, a size of 150
  // or more means the print is complete, 120 means a piece that is cut back to 100 before the
  // whole text is appended, and 100 means nothing was printed. Calling this again after a complete
  // print therefore adds nothing.
  if (size >= owed.offset + owed.text.size()) return;
  if (size > owed.offset) {
    std::error_code ec;
    std::filesystem::resize_file(*file, owed.offset, ec);
  }
  std::ofstream out(*file, std::ios::app | std::ios::binary);
  out << owed.text;
}

}  // namespace velmosim

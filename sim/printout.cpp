#include "printout.h"

#include <cstdio>
#include <fstream>

#include "sim_os.h"

namespace velmosim {

namespace {

constexpr std::size_t kWidth = 40;

const char* paymentName(std::uint32_t type) {
  static const char* const names[] = {"KREDI KARTI", "NAKIT",      "YEMEK CEKI", "KREDILI",
                                      "ODEMESIZ",    "ACIK HESAP", "HAVALE/EFT"};
  return type < 7 ? names[type] : "DIGER";
}

// Kuruş in the receipt's style: 1234 -> "12,34".
std::string money(std::int64_t kurus) {
  std::uint64_t value = kurus < 0 ? static_cast<std::uint64_t>(-kurus) : static_cast<std::uint64_t>(kurus);
  char text[40];
  std::snprintf(text, sizeof text, "%s%llu,%02llu", kurus < 0 ? "-" : "", static_cast<unsigned long long>(value / 100),
                static_cast<unsigned long long>(value % 100));
  return text;
}

// A number in thousandths or hundredths without trailing zeros: 2500 -> "2,5".
std::string fraction(std::uint64_t value, std::uint64_t scale) {
  std::string text = std::to_string(value / scale);
  std::uint64_t rest = value % scale;
  if (rest == 0) return text;
  std::string digits = std::to_string(scale + rest).substr(1);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return text + "," + digits;
}

std::string rateText(std::uint32_t rate) { return "%" + fraction(rate, 100); }

std::string row(const std::string& left, const std::string& right) {
  if (right.empty()) return left + "\n";
  std::size_t used = left.size() + right.size();
  if (used >= kWidth) return left + " " + right + "\n";
  return left + std::string(kWidth - used, ' ') + right + "\n";
}

std::string rule(char c) { return std::string(kWidth, c) + "\n"; }

std::string number(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04u", value);
  return text;
}

std::string dateText(std::time_t moment) {
  std::tm parts = os::localTime(moment);
  char text[32];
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
  std::string text = rule('=');
  text += row("VELMO SIMULATOR ECR", title);
  text += row("SICIL NO: " + h.serial, "");
  text += row("TARIH: " + dateText(h.time), "SAAT: " + timeText(h.time));
  return text;
}

std::string lineText(const SaleLine& line) {
  if (line.saleLevel) {
    std::string label = line.discountAmount == 0 ? line.name + " %" + std::to_string(line.discountRate < 0 ? -line.discountRate : line.discountRate) : line.name;
    return row(label, money(line.amount));
  }
  std::string text = row(line.name + " " + rateText(line.rate), "*" + money(static_cast<std::int64_t>(line.gross)));
  if (line.multiplier != 1000) text += "  " + fraction(line.multiplier, 1000) + " X " + money(static_cast<std::int64_t>(line.unitPrice)) + "\n";
  if (line.rateAdjustment != 0) {
    text += row(std::string(line.rateAdjustment < 0 ? "  INDIRIM %" : "  ARTIRIM %") +
                    std::to_string(line.discountRate < 0 ? -line.discountRate : line.discountRate),
                money(line.rateAdjustment));
  }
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
    text += row("KDV " + rateText(rate) + "  TUTAR " + money(static_cast<std::int64_t>(bucket.gross)),
                "KDV " + money(static_cast<std::int64_t>(bucket.vat)));
  }
  return text;
}

}  // namespace

std::string receiptText(const ReceiptHeader& h, const Sale& sale) {
  velmo::VelmoEcrSaleTotals totals = sale.totals();
  std::string text = header(h, "MALI FIS");
  text += row("FIS NO: " + number(h.receiptNo), "Z NO: " + number(h.zNo));
  text += row("KASIYER: " + h.cashier, "");
  text += rule('-');
  text += linesText(sale);
  text += rule('-');
  text += row("TOPKDV", "*" + money(static_cast<std::int64_t>(totals.TotalVat)));
  text += row("TOPLAM", "*" + money(static_cast<std::int64_t>(totals.TotalAmount)));
  text += vatText(sale.buckets());
  for (const Payment& payment : sale.payments()) {
    text += row(paymentName(payment.type), "*" + money(static_cast<std::int64_t>(payment.amount)));
  }
  text += row("URUN ADEDI: " + std::to_string(totals.ItemCount), "ERU NO: " + number(h.eruNo));
  text += rule('=');
  return text;
}

std::string cancelledText(const ReceiptHeader& h, const Sale& sale) {
  std::string text = header(h, "MALI FIS");
  text += row("FIS NO: " + number(h.receiptNo), "Z NO: " + number(h.zNo));
  text += rule('-');
  text += linesText(sale);
  text += rule('-');
  text += row("*** FIS IPTAL EDILDI ***", "*" + money(static_cast<std::int64_t>(sale.total())));
  text += rule('=');
  return text;
}

std::string reportText(char kind, const ReceiptHeader& h, const Counters& counters) {
  const DayTotals& day = counters.day;
  std::string text = header(h, kind == 'Z' ? "Z RAPORU" : "X RAPORU");
  text += row("Z NO: " + number(h.zNo), "SON FIS NO: " + number(counters.receiptNo));
  text += rule('-');
  text += row("FIS ADEDI", std::to_string(day.receipts));
  text += row("IPTAL FIS ADEDI", std::to_string(day.cancelled));
  text += vatText(day.byRate);
  text += row("TOPKDV", "*" + money(static_cast<std::int64_t>(day.vat())));
  text += row("TOPLAM", "*" + money(static_cast<std::int64_t>(day.gross())));
  for (const auto& [type, amount] : day.byPaymentType) {
    text += row(paymentName(type), "*" + money(static_cast<std::int64_t>(amount)));
  }
  text += row("ERU NO: " + number(counters.eruNo), "");
  text += rule('=');
  return text;
}

void appendPrintout(const std::optional<std::filesystem::path>& file, const std::string& text) {
  if (!file) return;
  std::ofstream out(*file, std::ios::app | std::ios::binary);
  out << text << '\n';
}

}  // namespace velmosim

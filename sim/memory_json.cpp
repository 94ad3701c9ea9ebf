/*
 * Turns the register's memory into a JSON document and back, with one writing and one reading
 * helper for each part. toJson starts from the counters, which sit at the top level, and hangs the
 * open sale and the last receipt beneath them; memoryFromJson walks the same shape in reverse. The
 * two directions share nothing but their key names, so a key changed on one side must change on
 * the other or the value silently falls back to its default. Reading fills in missing keys, except
 * the ones that identify a bucket or payment row.
 */
#include "memory_json.h"

#include <utility>

namespace velmosim {

namespace {

using nlohmann::ordered_json;

// Rows come out in ascending rate order because the map is walked in key order, so equal buckets
// give equal text.
ordered_json bucketsJson(const std::map<std::uint32_t, VatBucket>& buckets) {
  ordered_json rows = ordered_json::array();
  for (const auto& [rate, bucket] : buckets) {
    rows.push_back({{"rate", rate}, {"gross", bucket.gross}, {"vat", bucket.vat}});
  }
  return rows;
}

std::map<std::uint32_t, VatBucket> bucketsFromJson(const ordered_json& rows) {
  std::map<std::uint32_t, VatBucket> buckets;
  for (const auto& row : rows) {
    // The rate is the key of the bucket, so at() makes a row without it throw instead of landing
    // under a made-up rate. If two rows carry the same rate, both reach the same bucket and the
    // later one overwrites the earlier; they are not added up.
    VatBucket& bucket = buckets[row.at("rate").get<std::uint32_t>()];
    bucket.gross = row.value("gross", std::uint64_t{0});
    bucket.vat = row.value("vat", std::uint64_t{0});
  }
  return buckets;
}

ordered_json countersJson(const Counters& counters) {
  ordered_json payments = ordered_json::array();
  // The payment type is a map key here, but it is written as a number inside a row, since JSON
  // object keys can only be strings.
  for (const auto& [type, amount] : counters.day.byPaymentType) payments.push_back({{"type", type}, {"amount", amount}});
  return {{"receipt_no", counters.receiptNo},
          {"z_no", counters.zNo},
          {"eru_no", counters.eruNo},
          {"last_z_time", counters.lastZTime},
          {"day",
           {{"receipts", counters.day.receipts},
            {"cancelled", counters.day.cancelled},
            {"rates", bucketsJson(counters.day.byRate)},
            {"payments", payments}}}};
}

Counters countersFromJson(const ordered_json& doc) {
  Counters counters;
  // Passing the field's own value as the fallback leaves the default to the Counters type, so it
  // is not repeated here.
  counters.receiptNo = doc.value("receipt_no", counters.receiptNo);
  counters.zNo = doc.value("z_no", counters.zNo);
  counters.eruNo = doc.value("eru_no", counters.eruNo);
  counters.lastZTime = doc.value("last_z_time", counters.lastZTime);
  // A missing "day" leaves the day totals at their defaults. A "day" that is present but null is
  // not treated as missing: value() on a non-object throws.
  if (auto day = doc.find("day"); day != doc.end()) {
    counters.day.receipts = day->value("receipts", 0u);
    counters.day.cancelled = day->value("cancelled", 0u);
    counters.day.byRate = bucketsFromJson(day->value("rates", ordered_json::array()));
    for (const auto& row : day->value("payments", ordered_json::array())) {
      // As with the bucket rate, the type must be present while the amount may be left out and
      // then counts as 0. A repeated type keeps the last amount.
      counters.day.byPaymentType[row.at("type").get<std::uint32_t>()] = row.value("amount", std::uint64_t{0});
    }
  }
  return counters;
}

ordered_json lineJson(const SaleLine& line) {
  return {{"name", line.name},
          {"sale_level", line.saleLevel},
          {"rate", line.rate},
          {"unit_price", line.unitPrice},
          {"multiplier", line.multiplier},
          {"gross", line.gross},
          {"discount_rate", line.discountRate},
          {"rate_adjustment", line.rateAdjustment},
          {"discount_amount", line.discountAmount},
          {"amount", line.amount}};
}

// Each fallback is the freshly built line's own field, so a row that lacks a key reads as the
// SaleLine default for it. A new field needs an entry both here and in lineJson, or it is lost
// when the memory is written and read again.
SaleLine lineFromJson(const ordered_json& row) {
  SaleLine line;
  line.name = row.value("name", line.name);
  line.saleLevel = row.value("sale_level", line.saleLevel);
  line.rate = row.value("rate", line.rate);
  line.unitPrice = row.value("unit_price", line.unitPrice);
  line.multiplier = row.value("multiplier", line.multiplier);
  line.gross = row.value("gross", line.gross);
  line.discountRate = row.value("discount_rate", line.discountRate);
  line.rateAdjustment = row.value("rate_adjustment", line.rateAdjustment);
  line.discountAmount = row.value("discount_amount", line.discountAmount);
  line.amount = row.value("amount", line.amount);
  return line;
}

// The item count and the VAT buckets are stored beside the lines instead of being left for the
// reader to work out, because openSaleFromJson hands the stored figures to the Sale constructor
// without adding up the lines itself.
ordered_json openSaleJson(const OpenSale& open) {
  ordered_json lines = ordered_json::array();
  for (const SaleLine& line : open.sale.lines()) lines.push_back(lineJson(line));
  ordered_json payments = ordered_json::array();
  for (const Payment& payment : open.sale.payments()) payments.push_back({{"type", payment.type}, {"amount", payment.amount}});
  return {{"ecr_state", open.ecrState},
          {"sale_state", open.saleState},
          {"cashier", open.cashier},
          {"card_polls_left", open.cardPollsLeft},
          {"item_count", open.sale.itemCount()},
          {"lines", lines},
          {"totals", bucketsJson(open.sale.buckets())},
          {"payments", payments}};
}

OpenSale openSaleFromJson(const ordered_json& doc) {
  OpenSale open;
  // These two fallbacks are fixed here and do not come from OpenSale: a sale without the keys is
  // read as ecr_state 5 and sale_state 3.
  open.ecrState = doc.value("ecr_state", 5);
  open.saleState = doc.value("sale_state", 3);
  open.cashier = doc.value("cashier", std::string());
  open.cardPollsLeft = doc.value("card_polls_left", 0u);
  std::vector<SaleLine> lines;
  for (const auto& row : doc.value("lines", ordered_json::array())) lines.push_back(lineFromJson(row));
  std::vector<Payment> payments;
  for (const auto& row : doc.value("payments", ordered_json::array())) {
    // Payments stay a list in the order they were made, so two payments of the same type remain
    // two rows, unlike the day's payments, which are keyed by type.
    payments.push_back({row.at("type").get<std::uint32_t>(), row.value("amount", std::uint64_t{0})});
  }
  // The buckets and the item count are taken from the document as they stand, so a hand-edited
  // state file must keep "totals" and "item_count" in step with "lines".
  open.sale = Sale(std::move(lines), bucketsFromJson(doc.value("totals", ordered_json::array())), std::move(payments),
                   doc.value("item_count", 0u));
  return open;
}

ordered_json lastReceiptJson(const LastReceipt& last) {
  const velmo::VelmoEcrSaleTotals& t = last.totals;
  ordered_json vat = ordered_json::array();
  // All eight slots are written, unused ones too, because a row's position in the array is its
  // slot number when it is read back.
  for (int slot = 0; slot < 8; ++slot) {
    vat.push_back({{"rate", last.vat.VatRates[slot]},
                   {"vat_amount", last.vat.VatAmounts[slot]},
                   {"amount", last.vat.Amounts[slot]}});
  }
  return {{"receipt_no", last.receipt.ReceiptNo},
          {"z_no", last.receipt.ZNo},
          {"eru_no", last.receipt.EruNo},
          {"date_time", last.receipt.DateTime},
          {"totals",
           {{"total_amount", t.TotalAmount},
            {"total_vat", t.TotalVat},
            {"amount_to_pay", t.AmountToPay},
            {"cash_payment_amount", t.CashPaymentAmount},
            {"credit_card_payment_amount", t.CreditCardPaymentAmount},
            {"item_count", t.ItemCount}}},
          {"vat", vat}};
}

LastReceipt lastReceiptFromJson(const ordered_json& doc) {
  LastReceipt last;
  last.receipt.ReceiptNo = doc.value("receipt_no", 0u);
  last.receipt.ZNo = doc.value("z_no", 0u);
  last.receipt.EruNo = doc.value("eru_no", 0u);
  last.receipt.DateTime = doc.value("date_time", 0u);
  // A missing "totals" becomes an empty object, so the reads below need no separate check and each
  // amount falls back to 0.
  const ordered_json totals = doc.value("totals", ordered_json::object());
  last.totals.TotalAmount = totals.value("total_amount", std::uint64_t{0});
  last.totals.TotalVat = totals.value("total_vat", std::uint64_t{0});
  last.totals.AmountToPay = totals.value("amount_to_pay", std::uint64_t{0});
  last.totals.CashPaymentAmount = totals.value("cash_payment_amount", std::uint64_t{0});
  last.totals.CreditCardPaymentAmount = totals.value("credit_card_payment_amount", std::uint64_t{0});
  last.totals.ItemCount = totals.value("item_count", 0u);
  const ordered_json vat = doc.value("vat", ordered_json::array());
  // Both bounds matter: a short array must not be read past its end, and a long one must not write
  // past the eight slots. With three rows, slots 0 to 2 are filled and the rest keep their initial
  // values; a ninth row is ignored.
  for (std::size_t slot = 0; slot < 8 && slot < vat.size(); ++slot) {
    last.vat.VatRates[slot] = vat[slot].value("rate", 0u);
    last.vat.VatAmounts[slot] = vat[slot].value("vat_amount", std::uint64_t{0});
    last.vat.Amounts[slot] = vat[slot].value("amount", std::uint64_t{0});
  }
  return last;
}

}  // namespace

// The counters' document is the base, so "sale" and "last_receipt" share one level with its keys
// and must not clash with them. Both keys are written even when there is nothing to store, with
// null standing for none.
ordered_json toJson(const RegisterMemory& memory) {
  ordered_json doc = countersJson(memory.counters);
  doc["sale"] = memory.openSale ? openSaleJson(*memory.openSale) : ordered_json(nullptr);
  doc["last_receipt"] = memory.lastReceipt ? lastReceiptJson(*memory.lastReceipt) : ordered_json(nullptr);
  return doc;
}

RegisterMemory memoryFromJson(const ordered_json& doc) {
  RegisterMemory memory;
  memory.counters = countersFromJson(doc);
  // Null and a missing key both mean that no sale is open. An empty object does not: it yields an
  // open sale made up of the fallback values.
  if (auto sale = doc.find("sale"); sale != doc.end() && !sale->is_null()) memory.openSale = openSaleFromJson(*sale);
  if (auto last = doc.find("last_receipt"); last != doc.end() && !last->is_null()) {
    memory.lastReceipt = lastReceiptFromJson(*last);
  }
  return memory;
}

}  // namespace velmosim

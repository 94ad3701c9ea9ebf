/*
 * Carries the register's counters between memory and a JSON file. Following a newly named file
 * loads its numbers over those in memory, and saving writes the whole set back to the file last
 * followed, so follow must come before save.
 */
#include "counter_store.h"

#include <fstream>

#include <nlohmann/json.hpp>

namespace velmosim {

namespace {

using nlohmann::ordered_json;

// Rates and payment types become arrays of rows, since JSON object keys could only be strings.
ordered_json toJson(const Counters& counters) {
  ordered_json rates = ordered_json::array();
  for (const auto& [rate, bucket] : counters.day.byRate) {
    rates.push_back({{"rate", rate}, {"gross", bucket.gross}, {"vat", bucket.vat}});
  }
  ordered_json payments = ordered_json::array();
  for (const auto& [type, amount] : counters.day.byPaymentType) payments.push_back({{"type", type}, {"amount", amount}});
  return {{"receipt_no", counters.receiptNo},
          {"z_no", counters.zNo},
          {"eru_no", counters.eruNo},
          {"last_z_time", counters.lastZTime},
          {"day",
           {{"receipts", counters.day.receipts},
            {"cancelled", counters.day.cancelled},
            {"rates", rates},
            {"payments", payments}}}};
}

// Absent fields keep their defaults: {"receipt_no": 7} alone gives receipt 7, Z 1 and an empty
// day.
Counters fromJson(const ordered_json& doc) {
  Counters counters;
  counters.receiptNo = doc.value("receipt_no", counters.receiptNo);
  counters.zNo = doc.value("z_no", counters.zNo);
  counters.eruNo = doc.value("eru_no", counters.eruNo);
  counters.lastZTime = doc.value("last_z_time", counters.lastZTime);
  if (auto day = doc.find("day"); day != doc.end()) {
    counters.day.receipts = day->value("receipts", 0u);
    counters.day.cancelled = day->value("cancelled", 0u);
    for (const auto& row : day->value("rates", ordered_json::array())) {
      // A row without its rate throws, which rejects the whole document; a repeated rate
      // overwrites the earlier row.
      VatBucket& bucket = counters.day.byRate[row.at("rate").get<std::uint32_t>()];
      bucket.gross = row.value("gross", std::uint64_t{0});
      bucket.vat = row.value("vat", std::uint64_t{0});
    }
    for (const auto& row : day->value("payments", ordered_json::array())) {
      counters.day.byPaymentType[row.at("type").get<std::uint32_t>()] = row.value("amount", std::uint64_t{0});
    }
  }
  return counters;
}

}  // namespace

void CounterStore::follow(const std::optional<std::filesystem::path>& file, Counters& counters) {
  // Naming the same file again must not reload it over newer numbers in memory; after forget() it
  // is read again.
  if (followed_ && file == file_) return;
  followed_ = true;
  file_ = file;
  if (!file_) return;
  std::ifstream in(*file_, std::ios::binary);
  if (!in) return;
  // A damaged file must not stop the register; it keeps the numbers it has
  // and overwrites the file at the next change.
  try {
    // Assigned only once parsing and conversion have both succeeded, so counters are never half
    // replaced.
    counters = fromJson(ordered_json::parse(in));
  } catch (const std::exception&) {
  }
}

void CounterStore::save(const Counters& counters) const {
  // With no file followed, the counters live in memory only.
  if (!file_) return;
  std::ofstream out(*file_, std::ios::binary | std::ios::trunc);
  out << toJson(counters).dump(2) << '\n';
}

}  // namespace velmosim

#pragma once

#include <nlohmann/json.hpp>

#include "ecr/failure.h"
#include "store/sale_records.h"

namespace velmo {

// A sale's answer as it goes out, the one form for a sale with a key and one
// without, and the form a keyed sale's record keeps.

nlohmann::ordered_json toJson(const SaleTotals& totals);
nlohmann::ordered_json toJson(const VatRow& row);
// Keys in field order; every key but "success" is left out when empty.
nlohmann::ordered_json toJson(const SaleResult& result);
// 200 with the receipt, or 502 with the failure.
int saleStatus(const SaleResult& result);
// The status and the body's text, compact JSON and a line break as every
// JSON answer is sent.
RecordedAnswer saleAnswer(const SaleResult& result);

}  // namespace velmo

#pragma once

#include <nlohmann/json.hpp>

#include "ecr/device_status.h"
#include "ecr/failure.h"
#include "ecr/pairing.h"

namespace velmo {

// The JSON of every reply record, keys in the order clients know them.

nlohmann::ordered_json toJson(const SidecarError& error);
nlohmann::ordered_json toJson(const SaleTotals& totals);
nlohmann::ordered_json toJson(const VatRow& row);
// Keys in field order; every key but "success" is left out when empty.
nlohmann::ordered_json toJson(const SaleResult& result);
nlohmann::ordered_json toJson(const SecOut& section);
nlohmann::ordered_json toJson(const PairResult& result);
nlohmann::ordered_json toJson(const PairStatus& status);
// Status replies: keys in alphabetical order.
nlohmann::ordered_json toJson(const EchoStatus& echo);
nlohmann::ordered_json toJson(const EcrStatus& state);

}  // namespace velmo

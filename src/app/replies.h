#pragma once

#include <ctime>

#include <nlohmann/json.hpp>

#include "ecr/device_status.h"
#include "ecr/failure.h"
#include "ecr/pairing.h"
#include "platform/clock.h"
#include "sale/sale_answer.h"
#include "sale/sale_history.h"

namespace velmo {

// The JSON of every reply record, keys in the order clients know them.

// A sale's own (and a failure given as a sale's): sale/sale_answer.h.
// A section under the client's keys ("section", "name", "rate").
nlohmann::ordered_json toJson(const SectionRow& section);
nlohmann::ordered_json toJson(const PairResult& result);
nlohmann::ordered_json toJson(const PairStatus& status);
// Status replies: keys in alphabetical order.
nlohmann::ordered_json toJson(const EchoStatus& echo);
nlohmann::ordered_json toJson(const EcrStatus& state);

// Status page replies.
nlohmann::ordered_json toJson(const RegisterGlance& glance);
// The sale's end as local time, from how long ago it was (now, on the
// sale's clock) and the wall time of now.
nlohmann::ordered_json toJson(const SaleSummary& sale, Clock::time_point now, std::time_t wallNow);

}  // namespace velmo

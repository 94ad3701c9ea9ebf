#pragma once

#include <nlohmann/json.hpp>

#include "ecr/failure.h"

namespace velmo {

// Where a reply record puts the keys of its failure part. The records each
// keep the order their clients know: a sale's message follows the code, a
// pairing's comes first and it has no raw.
struct FailureKeys {
  bool messageFirst;
  bool withRaw;
};

// Every field only when it is set: a success writes none of them.
void putFailure(nlohmann::ordered_json& out, const ClientFailure& failure, FailureKeys keys);

}  // namespace velmo

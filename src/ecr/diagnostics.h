#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "driver/velmo_ext.h"
#include "ecr/pairing.h"
#include "store/pair_store.h"
#include "ecr/sale_lock.h"
#include "platform/clock.h"

namespace velmo {

// Connects to the stored register in four ways in turn and probes it after
// each connection that works, so a technician can see which step fails. The
// report is a document for a person, its keys in alphabetical order.
class Diagnostics {
 public:
  Diagnostics(VelmoExt& ecr, Pairing& pairing, SaleLock& saleLock, Clock& clock);

  // The whole run, under the sale lock.
  nlohmann::ordered_json run();

  // One probe of a connected register, labelled.
  nlohmann::ordered_json probe(const std::string& label);

 private:
  VelmoExtError initialize(const EcrPair& pair);

  VelmoExt& ecr_;
  Pairing& pairing_;
  SaleLock& saleLock_;
  Clock& clock_;
};

}  // namespace velmo

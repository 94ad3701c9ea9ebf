#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/velmo_ext.h"
#include "ecr/failure.h"
#include "config/pairing_settings.h"
#include "ecr/sale_lock.h"
#include "store/pair_store.h"
#include "platform/clock.h"
#include "status.h"

namespace velmo {

// What a client asks to pair with.
struct PairRequest {
  std::uint32_t ApplicationNo = 0;  // 0: the configured one
  std::string Serial;
  std::string ListenAddr;  // "": the configured one
  std::int32_t ListenPort = 0;  // 0 or less: the configured one
};

// Reply of a pairing.
struct PairResult {
  bool Success = false;
  std::string SerialNumber;
  std::vector<SectionRow> Sections;
  ClientFailure Failure;  // empty on success
};

struct PairStatus {
  std::uint32_t applicationNo = 0;
  bool dllLoaded = false;
  bool paired = false;
  std::string serial;
};

// Refuses what the driver cannot be given faithfully, before anything
// changes: a zero byte would cut the serial short on its way to the library,
// a port above 65535 would silently become another port, and a listen
// address goes to the library as free text, so only a dotted IPv4 address
// is passed.
Status checkPairRequest(const PairRequest& request);

// Pairing with a register, forgetting it, and what is known of it.
class Pairing {
 public:
  Pairing(VelmoExt& ecr, Store& store, SaleLock& saleLock, Clock& clock, PairingSettings settings);

  // Connects to the register for up to 15 seconds, reads its sections and
  // stores the pairing. Holds the sale lock throughout.
  PairResult pair(const PairRequest& request);

  // Closes the link and forgets the stored pairing; a pairing that cannot be
  // deleted from the file is a general failure, not retryable. Holds the
  // sale lock.
  PairResult unpair();

  PairStatus pairStatus();

  // The stored pairing whatever its flag, and only when marked paired; none
  // when there is none or it cannot be read.
  std::optional<EcrPair> stored();
  std::optional<EcrPair> paired();

  // The sections stored at pairing.
  std::vector<SectionRow> sections();

 private:
  PairResult connectAndStore(const PairRequest& request);
  std::vector<SectionRow> fetchSections();

  VelmoExt& ecr_;
  Store& store_;
  SaleLock& saleLock_;
  Clock& clock_;
  const PairingSettings settings_;
};

}  // namespace velmo

#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "driver/velmo_ext.h"
#include "ecr/connection.h"
#include "ecr/failure.h"
#include "ecr/pairing.h"
#include "store/pair_store.h"
#include "ecr/sale_lock.h"
#include "status.h"

namespace velmo {

// The stored pairing and, when paired, what the register says of itself.
struct EchoStatus {
  bool connected = false;  // the stored flag, not a live link
  std::string status;      // the ECR state as a number, "disconnected" or "unknown"
  std::uint32_t zNo = 0;
};

// The register's states as the driver left them, also when the call failed.
struct EcrStatus {
  std::int32_t ecrState = 0;
  std::int32_t error = 0;  // the state call's result
  bool keyBlocked = false;
  std::int32_t saleState = 0;
  // Set when the library lacks the state procedure: the numbers above would
  // carry only the binding's own marker, so this failure is the answer.
  std::optional<ClientFailure> failure;
};

// The register at a glance, for a page that asks every few seconds.
struct RegisterGlance {
  // "unpaired", "busy" (a sale, pairing, report or diagnostic run holds the
  // register), "disconnected", "unknown" (the register answered with a
  // failure) or "ok".
  std::string status;
  std::int32_t ecrState = 0;   // when "ok"
  std::int32_t saleState = 0;  // when "ok"
};

// What an ECR state number means to a person; empty for the numbers the
// sidecar has no name for.
const char* ecrStateMeaning(std::int32_t ecrState);

enum class Report { X, Z };

// The read-only status of the register and its printed reports.
class DeviceStatus {
 public:
  DeviceStatus(VelmoExt& ecr, Pairing& pairing, EcrConnection& connection, SaleLock& saleLock);

  // Reads take no lock: each is a single driver call, which the call thread
  // serialises with a running sale's steps.
  EchoStatus echo();
  EcrStatus state();
  // Whether the printer has paper, as the register says; Unavailable when
  // the register could not be asked (not loaded, no link, any other refusal).
  Result<bool> paperPresent();

  // Never waits for a register operation: while one runs the register is not
  // asked, since the probe would queue behind the operation's driver calls.
  // Otherwise one short state probe; none when unpaired.
  RegisterGlance glance();

  // Prints an X or Z report under the sale lock. It does not reconnect: a
  // register that is away is reported as such. The failure, or none.
  std::optional<ClientFailure> printReport(Report report);

 private:
  VelmoExt& ecr_;
  Pairing& pairing_;
  EcrConnection& connection_;
  SaleLock& saleLock_;
};

const char* reportName(Report report);  // "x-report", "z-report"

}  // namespace velmo

#pragma once

#include <optional>
#include <string>

#include "ecr/failure.h"
#include "sale/register_link.h"
#include "store/sale_records.h"

namespace velmo {

// Where the register's receipt numbering stands, or the failure that kept it
// from being read.
struct ReceiptMarkRead {
  ReceiptMark mark;
  std::optional<ClientFailure> failure;
};
ReceiptMarkRead readReceiptMark(RegisterLink& link);

// The register at rest for a check: no sale open on it, which register it is
// and where its receipt numbering stands; or the failure that kept it from
// being asked.
struct RegisterAtRest {
  std::optional<ClientFailure> failure;
  ReceiptMark mark;
  std::string registerSerial;
};

// What the register says of a sale whose process ended before its answer.
struct PrintedCheck {
  enum class Outcome {
    NotPrinted,  // nothing of it was printed: it may run again
    Printed,     // Result is the receipt it printed
    Unclear,     // the receipts since do not tell: Result is the final failure
    Unreadable,  // the register could not be asked: Result is the failure; try later
  };
  Outcome outcome = Outcome::NotPrinted;
  SaleResult result;
};

// For a sale whose record notes where the numbering stood when it opened and
// whose answer was never given, with the register at rest as `now` and no
// other sale run since that sale's process ended: whether it printed. The
// record's total is its total once all its lines were on the register (none
// when it never got that far); alone says whether it is the only such sale.
// Numbers of another register than the one at rest tell nothing.
PrintedCheck checkPrinted(RegisterLink& link, const SaleRecord& record, const RegisterAtRest& now, bool alone);

}  // namespace velmo

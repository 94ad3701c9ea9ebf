#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/result_codes.h"
#include "status.h"

namespace velmo {

class VelmoExt;

// The client's view of a failure: one of a fixed set of codes, whether a
// retry makes sense, and a message for the shop staff. Every register-facing
// answer carries its failure this way.

// Client codes: the complete set of "code" values a client can see.
inline constexpr const char* kCodeDll = "VZ4_DLL";
inline constexpr const char* kCodeNotPaired = "VZ4_NOT_PAIRED";
inline constexpr const char* kCodeConnection = "VZ4_CONNECTION";
inline constexpr const char* kCodeInvalidArg = "VZ4_INVALID_ARG";
inline constexpr const char* kCodeInvalidState = "VZ4_INVALID_STATE";
inline constexpr const char* kCodeInvalidOperation = "VZ4_INVALID_OPERATION";
inline constexpr const char* kCodeNoPaper = "VZ4_NO_PAPER";
inline constexpr const char* kCodePairing = "VZ4_PAIRING";
inline constexpr const char* kCodeGeneral = "VZ4_GENERAL";
inline constexpr const char* kCodeTimeout = "VZ4_TIMEOUT";
inline constexpr const char* kCodeCardDeclined = "VZ4_CARD_DECLINED";

struct Classification {
  std::string code;  // empty for success
  bool retryable = false;
};

// The client code of a driver result and whether retrying may help;
// a procedure missing from the library is VZ4_DLL, other results outside
// the library's table are general, and both are final.
Classification classify(VelmoExtError result);

// The one failure part every register-facing answer carries: the client
// code, the driver result it came from (0 when the library was not called),
// whether a retry may help, the text for the shop staff and the raw cause.
// A record leaves out each empty field when it is written.
struct ClientFailure {
  std::string Code;
  std::int32_t Errno = 0;
  bool Retryable = false;
  std::string Message;
  std::string Raw;
};

// A failure found before or beside the register (a refused request, the
// store): no errno, not retryable, the message as raw.
ClientFailure localFailure(const std::string& code, const std::string& message);

// The library could not be loaded: why, for the shop staff and as raw.
ClientFailure libraryNotLoaded(const Status& loaded);

struct SaleTotals {
  double TotalAmount = 0;
  double TotalVat = 0;
  double AmountToPay = 0;
  double CashPaymentAmount = 0;
  double CreditCardPaymentAmount = 0;
  std::uint32_t ItemCount = 0;
};

struct VatRow {
  double Rate = 0;
  double Amount = 0;
  double Gross = 0;
};

// The sale reply and the common failure record of every register-facing
// route: a failure converts to it, so a service that answers "the failure,
// or none" gives the same record a sale gives.
struct SaleResult {
  SaleResult() = default;
  SaleResult(ClientFailure failure) : Failure(std::move(failure)) {}  // NOLINT: implicit by design

  bool Success = false;
  std::uint32_t ReceiptNo = 0;
  std::uint32_t ZNo = 0;
  std::uint32_t EruNo = 0;
  std::optional<SaleTotals> Totals;
  std::vector<VatRow> Vat;
  ClientFailure Failure;  // empty on success
};

// A failed result for a driver result: classified code, errno = result, and
// the message "<context>: <name>[ (detail=<n> <name>)]" as message and raw.
// A procedure missing from the library has no errno and no detail.
ClientFailure failureFromVelmoErrDetail(VelmoExtError result, std::int32_t detail, const std::string& context);

// Reads the detail code at once and builds the classified failure.
ClientFailure failureFromVelmoErr(VelmoExt& ecr, VelmoExtError result, const std::string& context);

// Logs an operation's failure: "<tag> FAILED<after>: code=%s errno=%d
// retryable=%s error=%s", the message with its control characters escaped.
void logFailed(const char* tag, const std::string& after, const ClientFailure& failure);

}  // namespace velmo

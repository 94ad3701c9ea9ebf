#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmo {

// Result of a driver procedure; 0 is success. Any 32-bit value may arrive,
// the named ones are those the library documents (each has its row in
// kResultCodes below).
enum VelmoExtError : std::int32_t {
  VelmoNoError = 0,
  VelmoNotInitializedError = 1,
  VelmoConnectionError = 2,
  VelmoNullArgumentError = 3,
  VelmoInvalidArgumentError = 4,
  VelmoMessageParsingError = 5,
  VelmoInvalidEcrStateError = 6,
  VelmoInvalidSaleStateError = 7,
  VelmoInvalidOperationError = 8,
  VelmoNoPrinterPaperError = 9,
  DozarAdi4PairingError = 10,
  DozarAdi4EncryptionError = 11,
  DozarAdi4PacketError = 12,
  DozarAdi4ApplicationHashError = 13,
  VelmoExternalPrinterError = 14,
  VelmoReportPrintingError = 15,
  VelmoPayloadSizeError = 16,
  VelmoTsmConnectionError = 17,
};

// What a result means to the caller; the failure model gives each kind its
// client code.
enum class ResultKind {
  success,
  notInitialized,  // no link was ever set up
  connection,      // the link to the register is down
  invalidArgument,
  invalidState,
  invalidOperation,
  noPaper,
  pairing,
  general,
};

// What a call tells of the link to the register.
enum class RegisterContact {
  Reached,  // the register answered, success or a refusal of its own
  Lost,     // the link is down, timed out or was never set up
  Unknown,  // the call never needed the register (local checks, the library's own state)
};

// One documented result: its name, what it means, whether a retry may help,
// and what it tells of the link.
struct ResultCode {
  VelmoExtError value;
  const char* name;
  ResultKind kind;
  bool retryable;
  RegisterContact contact;
};

// Every documented result, in the order of its value. Not initialised (1)
// means no link was ever set up; the argument checks (3, 4, 16) are the
// library's own, made before it sends anything.
inline constexpr auto kResultCodes = std::to_array<ResultCode>({
    {VelmoNoError, "VelmoNoError", ResultKind::success, false, RegisterContact::Reached},
    {VelmoNotInitializedError, "VelmoNotInitializedError", ResultKind::notInitialized, false, RegisterContact::Lost},
    {VelmoConnectionError, "VelmoConnectionError", ResultKind::connection, true, RegisterContact::Lost},
    {VelmoNullArgumentError, "VelmoNullArgumentError", ResultKind::invalidArgument, false, RegisterContact::Unknown},
    {VelmoInvalidArgumentError, "VelmoInvalidArgumentError", ResultKind::invalidArgument, false,
     RegisterContact::Unknown},
    {VelmoMessageParsingError, "VelmoMessageParsingError", ResultKind::invalidArgument, false,
     RegisterContact::Reached},
    {VelmoInvalidEcrStateError, "VelmoInvalidEcrStateError", ResultKind::invalidState, true,
     RegisterContact::Reached},
    {VelmoInvalidSaleStateError, "VelmoInvalidSaleStateError", ResultKind::invalidState, true,
     RegisterContact::Reached},
    {VelmoInvalidOperationError, "VelmoInvalidOperationError", ResultKind::invalidOperation, false,
     RegisterContact::Reached},
    {VelmoNoPrinterPaperError, "VelmoNoPrinterPaperError", ResultKind::noPaper, true, RegisterContact::Reached},
    {DozarAdi4PairingError, "DozarAdi4PairingError", ResultKind::pairing, false, RegisterContact::Reached},
    {DozarAdi4EncryptionError, "DozarAdi4EncryptionError", ResultKind::pairing, false, RegisterContact::Reached},
    {DozarAdi4PacketError, "DozarAdi4PacketError", ResultKind::pairing, false, RegisterContact::Reached},
    {DozarAdi4ApplicationHashError, "DozarAdi4ApplicationHashError", ResultKind::pairing, false,
     RegisterContact::Reached},
    {VelmoExternalPrinterError, "VelmoExternalPrinterError", ResultKind::noPaper, true, RegisterContact::Reached},
    {VelmoReportPrintingError, "VelmoReportPrintingError", ResultKind::general, true, RegisterContact::Reached},
    {VelmoPayloadSizeError, "VelmoPayloadSizeError", ResultKind::invalidArgument, false, RegisterContact::Unknown},
    {VelmoTsmConnectionError, "VelmoTsmConnectionError", ResultKind::connection, true, RegisterContact::Lost},
});

namespace result_table {

// Row i holds value i: sorted, unique and without a gap, so a value is its
// own index. Each is named, and only 0 is success.
constexpr bool indexedByValue() {
  for (std::size_t i = 0; i < kResultCodes.size(); ++i) {
    if (static_cast<std::size_t>(kResultCodes[i].value) != i) return false;
    if (std::string_view(kResultCodes[i].name).empty()) return false;
    if ((kResultCodes[i].kind == ResultKind::success) != (i == 0)) return false;
  }
  return true;
}

}  // namespace result_table

static_assert(result_table::indexedByValue(), "kResultCodes: row i is the result of value i, named; only 0 succeeds");
static_assert(kResultCodes.back().value == VelmoTsmConnectionError, "kResultCodes: a row for every named result");

// The row of a documented result, or null for any other value (the
// binding's missing-procedure results included).
constexpr const ResultCode* findResultCode(VelmoExtError result) {
  auto value = static_cast<std::int32_t>(result);
  if (value < 0 || value >= static_cast<std::int32_t>(kResultCodes.size())) return nullptr;
  return &kResultCodes[static_cast<std::size_t>(value)];
}

enum class Proc : std::size_t;

// The binding's own result for a call of a procedure the library does not
// export, made without calling anything: a value per procedure, so that the
// result names it, far above anything the library answers. Never success.
VelmoExtError missingProcedureResult(Proc proc);
bool isMissingProcedure(VelmoExtError result);

// The result's name, "<procedure> is missing from the driver library" for a
// missing procedure, or "VelmoExtError(%d)" outside the table.
std::string to_string(VelmoExtError result);

// Name of a detail code (512 to 521), or "detail(%d)".
std::string detailName(std::int32_t detail);

// "OK" for success, else the result's name, " detail=" and the detail's name.
std::string resultWithDetail(VelmoExtError result, std::int32_t detail);

// Whether the result is documented and of the kind.
constexpr bool isKind(VelmoExtError result, ResultKind kind) {
  const ResultCode* row = findResultCode(result);
  return row != nullptr && row->kind == kind;
}

constexpr bool isConnectionError(VelmoExtError result) { return isKind(result, ResultKind::connection); }
constexpr bool isConnectionOrInitError(VelmoExtError result) {
  return isConnectionError(result) || isKind(result, ResultKind::notInitialized);
}
constexpr bool isNoPaper(VelmoExtError result) { return isKind(result, ResultKind::noPaper); }

}  // namespace velmo

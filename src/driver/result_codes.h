#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmo {

// Result of a driver procedure; 0 is success. Any 32-bit value may arrive,
// the named ones are those the library documents.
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

// The result's name, or "VelmoExtError(%d)" outside the table.
std::string to_string(VelmoExtError result);

// Name of a detail code (512 to 521), or "detail(%d)".
std::string detailName(std::int32_t detail);

// "OK" for success, else the result's name, " detail=" and the detail's name.
std::string errStr(VelmoExtError result, std::int32_t detail);

struct Classification {
  std::string code;  // empty for success
  bool retryable = false;
};
Classification classify(VelmoExtError result);

bool isConnectionError(VelmoExtError result);        // 2, 17
bool isConnectionOrInitError(VelmoExtError result);  // 1, 2, 17
bool isNoPaper(VelmoExtError result);                // 9, 14

// An error value carrying a client code.
struct SidecarError {
  std::string Code;
  std::int32_t Errno = 0;
  bool Retryable = false;
  std::string Message;
  std::string Raw;

  const std::string& Error() const { return Message; }
  nlohmann::ordered_json toJson() const;
};

SidecarError newErr(const std::string& code, const std::string& message);

struct SaleTotals {
  double TotalAmount = 0;
  double TotalVat = 0;
  double AmountToPay = 0;
  double CashPaymentAmount = 0;
  double CreditCardPaymentAmount = 0;
  std::uint32_t ItemCount = 0;

  nlohmann::ordered_json toJson() const;
};

struct VatRow {
  double Rate = 0;
  double Amount = 0;
  double Gross = 0;

  nlohmann::ordered_json toJson() const;
};

// The sale reply and the common failure record of every register-facing route.
struct SaleResult {
  bool Success = false;
  std::uint32_t ReceiptNo = 0;
  std::uint32_t ZNo = 0;
  std::uint32_t EruNo = 0;
  std::optional<SaleTotals> Totals;
  std::vector<VatRow> Vat;
  std::string Code;
  std::int32_t Errno = 0;
  bool Retryable = false;
  std::string Error;
  std::string Raw;

  // Keys in field order; every key but "success" is left out when empty.
  nlohmann::ordered_json toJson() const;
};

SaleResult saleResultErr(const std::string& code, std::int32_t errnum, bool retryable, const std::string& message,
                         const std::string& raw);

// A failed result for a driver result: classified code, errno = result, and
// the message "<context>: <name>[ (detail=<n> <name>)]" as error and raw.
SaleResult saleResultFromVelmoErrDetail(VelmoExtError result, std::int32_t detail, const std::string& context);

}  // namespace velmo

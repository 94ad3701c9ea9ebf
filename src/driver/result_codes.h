#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
std::string errStr(VelmoExtError result, std::int32_t detail);

bool isConnectionError(VelmoExtError result);        // 2, 17
bool isConnectionOrInitError(VelmoExtError result);  // 1, 2, 17
bool isNoPaper(VelmoExtError result);                // 9, 14

}  // namespace velmo

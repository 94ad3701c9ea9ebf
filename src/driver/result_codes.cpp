#include "driver/result_codes.h"

#include <array>

#include "logging/logger.h"

namespace velmo {
namespace {

struct ResultInfo {
  const char* name;
  const char* code;
  bool retryable;
};

// Indexed by result value; everything outside is "VelmoExtError(%d)", general, final.
constexpr std::array<ResultInfo, 18> kResults{{
    {"VelmoNoError", "", false},
    {"VelmoNotInitializedError", kCodeNotPaired, false},
    {"VelmoConnectionError", kCodeConnection, true},
    {"VelmoNullArgumentError", kCodeInvalidArg, false},
    {"VelmoInvalidArgumentError", kCodeInvalidArg, false},
    {"VelmoMessageParsingError", kCodeInvalidArg, false},
    {"VelmoInvalidEcrStateError", kCodeInvalidState, true},
    {"VelmoInvalidSaleStateError", kCodeInvalidState, true},
    {"VelmoInvalidOperationError", kCodeInvalidOperation, false},
    {"VelmoNoPrinterPaperError", kCodeNoPaper, true},
    {"DozarAdi4PairingError", kCodePairing, false},
    {"DozarAdi4EncryptionError", kCodePairing, false},
    {"DozarAdi4PacketError", kCodePairing, false},
    {"DozarAdi4ApplicationHashError", kCodePairing, false},
    {"VelmoExternalPrinterError", kCodeNoPaper, true},
    {"VelmoReportPrintingError", kCodeGeneral, true},
    {"VelmoPayloadSizeError", kCodeInvalidArg, false},
    {"VelmoTsmConnectionError", kCodeConnection, true},
}};

constexpr std::int32_t kFirstDetail = 512;
constexpr std::array<const char*, 10> kDetails{
    "NotConnectedToDevice", "AddressInUse",   "HostNotFound",      "RemoteHostClosed", "SocketAccess",
    "SocketTimeout",        "SocketResource", "ConnectionRefused", "OtherSocketError", "InvalidHandle",
};

const ResultInfo* lookup(VelmoExtError result) {
  auto value = static_cast<std::int32_t>(result);
  if (value < 0 || value >= static_cast<std::int32_t>(kResults.size())) return nullptr;
  return &kResults[static_cast<std::size_t>(value)];
}

}  // namespace

std::string to_string(VelmoExtError result) {
  if (const ResultInfo* info = lookup(result)) return info->name;
  return formatText("VelmoExtError(%d)", static_cast<int>(result));
}

std::string detailName(std::int32_t detail) {
  if (detail >= kFirstDetail && detail < kFirstDetail + static_cast<std::int32_t>(kDetails.size())) {
    return kDetails[static_cast<std::size_t>(detail - kFirstDetail)];
  }
  return formatText("detail(%d)", static_cast<int>(detail));
}

std::string errStr(VelmoExtError result, std::int32_t detail) {
  if (result == VelmoNoError) return "OK";
  return to_string(result) + " detail=" + detailName(detail);
}

Classification classify(VelmoExtError result) {
  if (const ResultInfo* info = lookup(result)) return {info->code, info->retryable};
  return {kCodeGeneral, false};
}

bool isConnectionError(VelmoExtError result) {
  return result == VelmoConnectionError || result == VelmoTsmConnectionError;
}

bool isConnectionOrInitError(VelmoExtError result) {
  return result == VelmoNotInitializedError || isConnectionError(result);
}

bool isNoPaper(VelmoExtError result) {
  return result == VelmoNoPrinterPaperError || result == VelmoExternalPrinterError;
}

nlohmann::ordered_json SidecarError::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!Code.empty()) j["code"] = Code;
  if (Errno != 0) j["errno"] = Errno;
  if (Retryable) j["retryable"] = true;
  if (!Message.empty()) j["message"] = Message;
  if (!Raw.empty()) j["raw"] = Raw;
  return j;
}

SidecarError newErr(const std::string& code, const std::string& message) {
  return SidecarError{code, 0, false, message, message};
}

nlohmann::ordered_json SaleTotals::toJson() const {
  return nlohmann::ordered_json{
      {"total_amount", TotalAmount},
      {"total_vat", TotalVat},
      {"amount_to_pay", AmountToPay},
      {"cash_payment_amount", CashPaymentAmount},
      {"credit_card_payment_amount", CreditCardPaymentAmount},
      {"item_count", ItemCount},
  };
}

nlohmann::ordered_json VatRow::toJson() const {
  return nlohmann::ordered_json{{"rate", Rate}, {"amount", Amount}, {"gross", Gross}};
}

nlohmann::ordered_json SaleResult::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["success"] = Success;
  if (ReceiptNo != 0) j["receipt_no"] = ReceiptNo;
  if (ZNo != 0) j["z_no"] = ZNo;
  if (EruNo != 0) j["eru_no"] = EruNo;
  if (Totals) j["totals"] = Totals->toJson();
  if (!Vat.empty()) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const VatRow& row : Vat) rows.push_back(row.toJson());
    j["vat"] = std::move(rows);
  }
  if (!Code.empty()) j["code"] = Code;
  if (Errno != 0) j["errno"] = Errno;
  if (Retryable) j["retryable"] = true;
  if (!Error.empty()) j["error"] = Error;
  if (!Raw.empty()) j["raw"] = Raw;
  return j;
}

SaleResult saleResultErr(const std::string& code, std::int32_t errnum, bool retryable, const std::string& message,
                         const std::string& raw) {
  SaleResult r;
  r.Success = false;
  r.Code = code;
  r.Errno = errnum;
  r.Retryable = retryable;
  r.Error = message;
  r.Raw = raw;
  return r;
}

SaleResult saleResultFromVelmoErrDetail(VelmoExtError result, std::int32_t detail, const std::string& context) {
  Classification c = classify(result);
  std::string message = context + ": " + to_string(result);
  if (detail != 0) message += formatText(" (detail=%d %s)", static_cast<int>(detail), detailName(detail).c_str());
  return saleResultErr(c.code, static_cast<std::int32_t>(result), c.retryable, message, message);
}

}  // namespace velmo

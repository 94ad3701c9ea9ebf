#include "app/replies.h"

#include <chrono>

#include "app/http/http_reply.h"
#include "platform/local_time.h"

namespace velmo {

namespace {

// Where a record puts the keys of its failure part. The records each keep
// the order their clients know: a sale's message follows the code, a
// pairing's comes first and it has no raw.
struct FailureKeys {
  bool messageFirst;
  bool withRaw;
};

constexpr FailureKeys kSaleFailureKeys{false, true};
constexpr FailureKeys kPairFailureKeys{true, false};

// Every field only when it is set: a success writes none of them.
void putFailure(nlohmann::ordered_json& out, const ClientFailure& failure, FailureKeys keys) {
  const auto putMessage = [&] {
    if (!failure.Message.empty()) out["error"] = failure.Message;
  };
  if (keys.messageFirst) putMessage();
  if (!failure.Code.empty()) out["code"] = failure.Code;
  if (failure.Errno != 0) out["errno"] = failure.Errno;
  if (failure.Retryable) out["retryable"] = true;
  if (!keys.messageFirst) putMessage();
  if (keys.withRaw && !failure.Raw.empty()) out["raw"] = failure.Raw;
}

}  // namespace

nlohmann::ordered_json toJson(const SaleTotals& totals) {
  return nlohmann::ordered_json{
      {"total_amount", totals.TotalAmount},
      {"total_vat", totals.TotalVat},
      {"amount_to_pay", totals.AmountToPay},
      {"cash_payment_amount", totals.CashPaymentAmount},
      {"credit_card_payment_amount", totals.CreditCardPaymentAmount},
      {"item_count", totals.ItemCount},
  };
}

nlohmann::ordered_json toJson(const VatRow& row) {
  return nlohmann::ordered_json{{"rate", row.Rate}, {"amount", row.Amount}, {"gross", row.Gross}};
}

nlohmann::ordered_json toJson(const SaleResult& result) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["success"] = result.Success;
  if (result.ReceiptNo != 0) j["receipt_no"] = result.ReceiptNo;
  if (result.ZNo != 0) j["z_no"] = result.ZNo;
  if (result.EruNo != 0) j["eru_no"] = result.EruNo;
  if (result.Totals) j["totals"] = toJson(*result.Totals);
  if (!result.Vat.empty()) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const VatRow& row : result.Vat) rows.push_back(toJson(row));
    j["vat"] = std::move(rows);
  }
  putFailure(j, result.Failure, kSaleFailureKeys);
  return j;
}

nlohmann::ordered_json toJson(const SectionRow& section) {
  nlohmann::ordered_json out;
  out["section"] = section.Section;
  out["name"] = section.Name;
  out["rate"] = section.Rate;
  return out;
}

nlohmann::ordered_json toJson(const PairResult& result) {
  nlohmann::ordered_json out;
  out["success"] = result.Success;
  if (!result.SerialNumber.empty()) out["serial_number"] = result.SerialNumber;
  if (!result.Sections.empty()) {
    auto& list = out["sections"] = nlohmann::ordered_json::array();
    for (const auto& section : result.Sections) list.push_back(toJson(section));
  }
  putFailure(out, result.Failure, kPairFailureKeys);
  return out;
}

nlohmann::ordered_json toJson(const PairStatus& status) {
  nlohmann::ordered_json out;
  out["application_no"] = status.applicationNo;
  out["dll_loaded"] = status.dllLoaded;
  out["paired"] = status.paired;
  out["serial"] = status.serial;
  return out;
}

nlohmann::ordered_json toJson(const EchoStatus& echo) {
  nlohmann::ordered_json body;
  body["connected"] = echo.connected;
  body["status"] = echo.status;
  body["z_no"] = echo.zNo;
  return body;
}

nlohmann::ordered_json toJson(const EcrStatus& state) {
  nlohmann::ordered_json body;
  body["ecr_state"] = state.ecrState;
  body["error"] = state.error;
  body["key_blocked"] = state.keyBlocked;
  body["sale_state"] = state.saleState;
  return body;
}

nlohmann::ordered_json toJson(const RegisterGlance& glance) {
  nlohmann::ordered_json body;
  body["status"] = glance.status;
  if (glance.status != "ok") return body;
  body["ecr_state"] = glance.ecrState;
  body["meaning"] = ecrStateMeaning(glance.ecrState);
  body["sale_state"] = glance.saleState;
  return body;
}

namespace {

std::string localTimeText(std::time_t t) {
  std::tm tm = platform::localTime(t);
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0) return {};
  return text;
}

}  // namespace

nlohmann::ordered_json toJson(const SaleSummary& sale, Clock::time_point now, std::time_t wallNow) {
  using std::chrono::duration_cast;
  const auto ago = duration_cast<std::chrono::seconds>(now - sale.endedAt).count();
  nlohmann::ordered_json out;
  out["time"] = localTimeText(wallNow - static_cast<std::time_t>(ago));
  out["seconds_ago"] = ago;
  out["reference"] = sale.reference;
  out["success"] = sale.success;
  if (sale.success) {
    out["receipt_no"] = sale.receiptNo;
  } else {
    out["code"] = sale.code;
  }
  out["duration_ms"] = duration_cast<std::chrono::milliseconds>(sale.took).count();
  return out;
}

int saleStatus(const SaleResult& result) { return result.Success ? 200 : 502; }

RecordedAnswer saleAnswer(const SaleResult& result) { return {saleStatus(result), jsonBody(toJson(result))}; }

}  // namespace velmo

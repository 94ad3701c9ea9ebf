/*
 * Turns a finished sale into the JSON body and HTTP status its client gets; saleAnswer joins the
 * two, and the smaller toJson overloads fill in the totals and VAT rows.
 */
#include "sale/sale_answer.h"

#include "ecr/failure_json.h"

namespace velmo {
namespace {

constexpr FailureKeys kSaleFailureKeys{false, true};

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
  // Zero stands for a number that could not be read, so a printed sale without one still answers
  // success, just with no receipt_no key.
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

int saleStatus(const SaleResult& result) { return result.Success ? 200 : 502; }

RecordedAnswer saleAnswer(const SaleResult& result) {
  // Indent -1 gives compact text; the replace handler swaps invalid UTF-8 for U+FFFD, where the
  // default handler would throw and lose the answer.
  return {saleStatus(result),
          toJson(result).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n"};
}

}  // namespace velmo

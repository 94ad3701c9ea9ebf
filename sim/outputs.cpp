/*
 * Writes values from a JSON object into whichever output holders a call has supplied.
 * Outputs::apply offers each entry to the holders that its name fits, and the helpers skip a
 * holder that is null or a value of an unsuitable type, leaving what was there before. One entry
 * can reach several holders, as "z_no" fills both the single number and the receipt's field.
 */
#include "outputs.h"

#include <algorithm>
#include <cstring>

namespace velmosim {

namespace {

using nlohmann::json;

// Numbers pass through a signed 64-bit integer before the cast to the holder's type, so 2.7 is
// stored as 2 and -1 in an unsigned 32-bit holder becomes 4294967295. Booleans become 1 or 0.
template <typename T>
void put(T* target, const json& value) {
  if (target == nullptr) return;
  if (value.is_boolean()) {
    *target = value.get<bool>() ? 1 : 0;
  } else if (value.is_number()) {
    *target = static_cast<T>(value.get<std::int64_t>());
  }
}

void putText(char* target, std::size_t size, const json& value) {
  if (target == nullptr || !value.is_string()) return;
  const std::string& text = value.get_ref<const std::string&>();
  // The whole field is cleared first so that a shorter text leaves no tail of the previous one; a
  // longer text is cut to the field's size.
  std::memset(target, 0, size);
  std::memcpy(target, text.data(), std::min(text.size(), size));
}

// The first holder that is set, for the generic names "state" and "value".
template <typename T>
T* firstOf(std::initializer_list<T*> holders) {
  for (T* holder : holders) {
    if (holder != nullptr) return holder;
  }
  return nullptr;
}

// Rows fill the slots in order, and the first row that is not an object ends the filling. A key
// missing from a row writes 0, while slots without a row keep their earlier content.
void putVat(velmo::VelmoEcrVatData* vat, const json& rows) {
  if (vat == nullptr || !rows.is_array()) return;
  std::size_t slot = 0;
  for (const json& row : rows) {
    if (slot == 8 || !row.is_object()) break;
    put(&vat->VatRates[slot], row.value("rate", json(0)));
    put(&vat->VatAmounts[slot], row.value("vat_amount", json(0)));
    put(&vat->Amounts[slot], row.value("amount", json(0)));
    ++slot;
  }
}

void putTotals(velmo::VelmoEcrSaleTotals* totals, const std::string& name, const json& value) {
  if (totals == nullptr) return;
  if (name == "total_amount") put(&totals->TotalAmount, value);
  if (name == "total_vat") put(&totals->TotalVat, value);
  if (name == "amount_to_pay") put(&totals->AmountToPay, value);
  if (name == "cash_payment_amount") put(&totals->CashPaymentAmount, value);
  if (name == "credit_card_payment_amount") put(&totals->CreditCardPaymentAmount, value);
  if (name == "item_count") put(&totals->ItemCount, value);
}

void putReceipt(velmo::VelmoSaleReceipt* receipt, const std::string& name, const json& value) {
  if (receipt == nullptr) return;
  if (name == "receipt_no" || name == "slip_no") put(&receipt->ReceiptNo, value);
  if (name == "z_no") put(&receipt->ZNo, value);
  if (name == "eru_no") put(&receipt->EruNo, value);
  if (name == "date_time") put(&receipt->DateTime, value);
}

}  // namespace

void Outputs::apply(const json& out) const {
  for (const auto& [name, given] : out.items()) {
    if (name == "ecr_state") put(ecrState, given);
    if (name == "sale_state") put(saleState, given);
    // The plain name goes to one holder only: the ECR state when the call has it, otherwise the
    // sale state.
    if (name == "state") put(firstOf({ecrState, saleState}), given);
    if (name == "serial") putText(serial, 13, given);
    if (name == "z_no") put(zNo, given);
    if (name == "slip_no" || name == "receipt_no") put(slipNo, given);
    if (name == "blocked") put(blocked, given);
    if (name == "limit") put(limit, given);
    if (name == "value") {
      // Each call has at most one single-number holder.
      put(value, given);
      put(zNo, given);
      put(slipNo, given);
      put(blocked, given);
      put(limit, given);
    }
    if (name == "name" && section != nullptr) putText(section->Name, 96, given);
    // For a section, the rate is carried in the record's Multiplier field.
    if (name == "rate" && section != nullptr) put(&section->Multiplier, given);
    if (name == "vat") putVat(vat, given);
    putTotals(totals, name, given);
    putReceipt(receipt, name, given);
  }
}

}  // namespace velmosim

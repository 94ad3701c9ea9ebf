// The driver procedures as the sidecar finds them in velmoext.dll: 35 names,
// pointer-sized argument words, one 32-bit result (the version excepted,
// which answers an address). Each procedure decodes its words for the
// journal, names its output holders for scripted answers, and hands the rest
// to the register.

#include <cstdint>

#include "sim_api.h"
#include "simulator.h"
#include "words.h"

using velmo::VelmoEcrSaleItem;
using velmo::VelmoEcrSaleTotals;
using velmo::VelmoEcrVatData;
using velmo::VelmoSaleReceipt;
using velmosim::Answer;
using velmosim::Call;
using velmosim::pointerAt;
using velmosim::Simulator;
using velmosim::textAt;
using velmosim::u32;
using velmosim::VirtualRegister;
using velmosim::Word;
using velmosim::wordJson;

namespace {

Call plain(const char* proc) {
  Call call;
  call.proc = proc;
  return call;
}

Call timed(const char* proc, Word timeoutMs) {
  Call call = plain(proc);
  call.args["timeout_ms"] = wordJson(timeoutMs);
  return call;
}

std::int32_t run(const Call& call, const std::function<Answer(VirtualRegister&)>& answer) {
  return Simulator::instance().run(call, answer);
}

// The items of a sale line as the journal shows them.
nlohmann::ordered_json itemJson(const VelmoEcrSaleItem& item) {
  return {{"unit_price", item.UnitPrice},         {"multiplier", item.Multiplier},
          {"discount_rate", item.DiscountRate},   {"discount_amount", item.DiscountAmount},
          {"name", velmosim::itemName(item)},     {"section", item.Section},
          {"unit", item.Unit}};
}

}  // namespace

VELMOSIM_EXPORT const char* VELMOSIM_CALL velmoext_version() { return Simulator::instance().version(); }

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_error_detail() { return Simulator::instance().errorDetail(); }

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_initialize(Word applicationNo, Word serial, Word listenAddr,
                                                               Word port, Word timeoutMs) {
  Call call = plain("initialize");
  call.args["application_no"] = wordJson(applicationNo);
  call.args["serial"] = velmosim::textJson(serial);
  call.args["listen_addr"] = velmosim::textJson(listenAddr);
  call.args["port"] = wordJson(port);
  call.args["timeout_ms"] = wordJson(timeoutMs);
  return run(call, [&](VirtualRegister& ecr) { return ecr.initialize(textAt(serial), u32(timeoutMs)); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_close_all() {
  return run(plain("close_all"), [](VirtualRegister& ecr) { return ecr.closeAll(); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_active_device(Word serial) {
  Call call = plain("active_device");
  call.outputs.serial = pointerAt<char>(serial);
  return run(call, [&](VirtualRegister& ecr) { return ecr.activeDevice(pointerAt<char>(serial)); });
}

// Never used by the sidecar; answers like active_device.
VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_ecr_serialno(Word serial) {
  Call call = plain("ecr_serialno");
  call.outputs.serial = pointerAt<char>(serial);
  return run(call, [&](VirtualRegister& ecr) { return ecr.activeDevice(pointerAt<char>(serial)); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_login(Word timeoutMs) {
  return run(timed("login", timeoutMs), [](VirtualRegister& ecr) { return ecr.login(); });
}

// Never used by the sidecar: back to "wants login".
VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_logout(Word timeoutMs) {
  return run(timed("logout", timeoutMs), [](VirtualRegister& ecr) { return ecr.logout(); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_set_cashier_name(Word timeoutMs, Word name) {
  Call call = timed("set_cashier_name", timeoutMs);
  call.args["name"] = velmosim::textJson(name);
  return run(call, [&](VirtualRegister& ecr) { return ecr.setCashierName(textAt(name)); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_set_sale_type(Word timeoutMs, Word saleType) {
  Call call = timed("set_sale_type", timeoutMs);
  call.args["sale_type"] = wordJson(saleType);
  return run(call, [&](VirtualRegister& ecr) { return ecr.setSaleType(u32(saleType)); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_start_sale(Word timeoutMs) {
  return run(timed("start_sale", timeoutMs), [](VirtualRegister& ecr) { return ecr.startSale(); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_add_sale_item(Word timeoutMs, Word item, Word totals) {
  Call call = timed("add_sale_item", timeoutMs);
  const auto* line = pointerAt<const VelmoEcrSaleItem>(item);
  if (line != nullptr) call.args.update(itemJson(*line));
  call.outputs.totals = pointerAt<VelmoEcrSaleTotals>(totals);
  return run(call, [&](VirtualRegister& ecr) { return ecr.addSaleItem(line, pointerAt<VelmoEcrSaleTotals>(totals)); });
}

// Never used by the sidecar: a batch of lines, added one by one until the
// first refusal.
VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_add_multiple_sale_items(Word timeoutMs, Word items, Word count,
                                                                            Word totals) {
  Call call = timed("add_multiple_sale_items", timeoutMs);
  call.outputs.totals = pointerAt<VelmoEcrSaleTotals>(totals);
  return run(call, [&](VirtualRegister& ecr) {
    const auto* lines = pointerAt<const VelmoEcrSaleItem>(items);
    if (lines == nullptr) return Answer{3, 0};
    for (std::uint32_t i = 0; i < u32(count); ++i) {
      Answer answer = ecr.addSaleItem(&lines[i], pointerAt<VelmoEcrSaleTotals>(totals));
      if (answer.result != 0) return answer;
    }
    return Answer{};
  });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_add_payment(Word paymentType, Word amount) {
  Call call = plain("add_payment");
  call.args["type"] = wordJson(paymentType);
  call.args["amount"] = wordJson(amount);
  return run(call, [&](VirtualRegister& ecr) { return ecr.addPayment(u32(paymentType), u32(amount)); });
}

// Never used by the sidecar: as add_payment, with the whole word as amount.
VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_add_payment_ext(Word paymentType, Word amount) {
  return run(plain("add_payment_ext"), [&](VirtualRegister& ecr) { return ecr.addPayment(u32(paymentType), amount); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_end_sale(Word paymentType) {
  Call call = plain("end_sale");
  call.args["type"] = wordJson(paymentType);
  return run(call, [&](VirtualRegister& ecr) { return ecr.endSale(u32(paymentType)); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_cancel_sale(Word timeoutMs) {
  return run(timed("cancel_sale", timeoutMs), [](VirtualRegister& ecr) { return ecr.cancelSale(); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_ecr_sale_state(Word timeoutMs, Word ecrState, Word saleState) {
  Call call = timed("ecr_sale_state", timeoutMs);
  call.outputs.ecrState = pointerAt<std::int32_t>(ecrState);
  call.outputs.saleState = pointerAt<std::int32_t>(saleState);
  return run(call, [&](VirtualRegister& ecr) {
    return ecr.ecrSaleState(pointerAt<std::int32_t>(ecrState), pointerAt<std::int32_t>(saleState));
  });
}

// Never used by the sidecar: the sale state alone.
VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_sale_state(Word timeoutMs, Word state) {
  Call call = timed("sale_state", timeoutMs);
  call.outputs.saleState = pointerAt<std::int32_t>(state);
  return run(call, [&](VirtualRegister& ecr) { return ecr.saleState(pointerAt<std::int32_t>(state)); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_ecr_state(Word timeoutMs, Word state) {
  Call call = timed("ecr_state", timeoutMs);
  call.outputs.ecrState = pointerAt<std::int32_t>(state);
  return run(call, [&](VirtualRegister& ecr) { return ecr.ecrState(pointerAt<std::int32_t>(state)); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_receipt_data(Word timeoutMs, Word receipt, Word totals) {
  Call call = timed("receipt_data", timeoutMs);
  call.outputs.receipt = pointerAt<VelmoSaleReceipt>(receipt);
  call.outputs.totals = pointerAt<VelmoEcrSaleTotals>(totals);
  return run(call, [&](VirtualRegister& ecr) {
    return ecr.receiptData(pointerAt<VelmoSaleReceipt>(receipt), pointerAt<VelmoEcrSaleTotals>(totals));
  });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_vat_data_of_sale(Word timeoutMs, Word vat) {
  Call call = timed("vat_data_of_sale", timeoutMs);
  call.outputs.vat = pointerAt<VelmoEcrVatData>(vat);
  return run(call, [&](VirtualRegister& ecr) { return ecr.vatDataOfSale(pointerAt<VelmoEcrVatData>(vat)); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_section_data(Word timeoutMs, Word item) {
  Call call = timed("section_data", timeoutMs);
  auto* record = pointerAt<VelmoEcrSaleItem>(item);
  call.args["section"] = record != nullptr ? nlohmann::ordered_json(record->Section) : nlohmann::ordered_json(nullptr);
  call.outputs.section = record;
  return run(call, [&](VirtualRegister& ecr) { return ecr.sectionData(record); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_check_printer_paper(Word timeoutMs) {
  return run(timed("check_printer_paper", timeoutMs), [](VirtualRegister& ecr) { return ecr.checkPrinterPaper(); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_current_z(Word timeoutMs, Word zNo) {
  Call call = timed("current_z", timeoutMs);
  call.outputs.zNo = pointerAt<std::uint32_t>(zNo);
  return run(call, [&](VirtualRegister& ecr) { return ecr.currentZ(pointerAt<std::uint32_t>(zNo)); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_current_slip_no(Word timeoutMs, Word slipNo) {
  Call call = timed("current_slip_no", timeoutMs);
  call.outputs.slipNo = pointerAt<std::uint32_t>(slipNo);
  return run(call, [&](VirtualRegister& ecr) { return ecr.currentSlipNo(pointerAt<std::uint32_t>(slipNo)); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_sale_limit(Word timeoutMs, Word limit) {
  Call call = timed("sale_limit", timeoutMs);
  call.outputs.limit = pointerAt<std::uint64_t>(limit);
  return run(call, [&](VirtualRegister& ecr) { return ecr.saleLimit(pointerAt<std::uint64_t>(limit)); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_last_z_datetime(Word timeoutMs, Word value) {
  Call call = timed("last_z_datetime", timeoutMs);
  call.outputs.value = pointerAt<std::int32_t>(value);
  return run(call, [&](VirtualRegister& ecr) { return ecr.lastZDateTime(pointerAt<std::int32_t>(value)); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_ecr_datetime(Word timeoutMs, Word value) {
  Call call = timed("ecr_datetime", timeoutMs);
  call.outputs.value = pointerAt<std::int32_t>(value);
  return run(call, [&](VirtualRegister& ecr) { return ecr.ecrDateTime(pointerAt<std::int32_t>(value)); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_x_report() {
  return run(plain("x_report"), [](VirtualRegister& ecr) { return ecr.xReport(); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_z_report() {
  return run(plain("z_report"), [](VirtualRegister& ecr) { return ecr.zReport(); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_set_ecr_state_callback(Word callback) {
  Call call = plain("set_ecr_state_callback");
  call.registerFacing = false;
  auto function = reinterpret_cast<velmosim::StateCallback>(callback);
  return run(call, [&](VirtualRegister& ecr) { return ecr.setStateCallback(function); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_block_ecr_keys() {
  return run(plain("block_ecr_keys"), [](VirtualRegister& ecr) { return ecr.blockKeys(); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_unblock_ecr_keys() {
  return run(plain("unblock_ecr_keys"), [](VirtualRegister& ecr) { return ecr.unblockKeys(); });
}

VELMOSIM_EXPORT std::int32_t VELMOSIM_CALL velmoext_ecr_key_blocking_status(Word timeoutMs, Word status) {
  Call call = timed("ecr_key_blocking_status", timeoutMs);
  call.outputs.blocked = pointerAt<std::uint32_t>(status);
  return run(call, [&](VirtualRegister& ecr) { return ecr.keyBlockingStatus(pointerAt<std::uint32_t>(status)); });
}

// Control for in-process tests, always the C convention whatever the build.
//
// velmosim_reset: the register as if the library had just been loaded. The
// link is down, no sale is open or remembered, the keypad is free, the state
// callback is forgotten, the counters are back to their defaults (receipt 0,
// Z 1, ERU 0), the error detail is 0 and the journal numbers from 1 again.
// The environment is looked at afresh at the next call: the scenario file
// is read again (scripted steps from their first step) and a VELMOSIM_STATE
// file, if one is named and exists, supplies the counters and any sale left
// open, as at a restart.
// Journal and printout files are left as they are.
VELMOSIM_EXPORT void VELMOSIM_CDECL velmosim_reset() { Simulator::instance().reset(); }

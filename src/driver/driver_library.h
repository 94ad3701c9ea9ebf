#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "driver/procedure_call.h"
#include "platform/dynamic_library.h"
#include "status.h"

namespace velmo {

// The library's procedures, in the order they are bound; each has its row
// in kProcedures below.
enum class Proc : std::size_t {
  version,
  initialize,
  closeAll,
  activeDevice,
  ecrSerialNo,
  login,
  logout,
  setCashier,
  setSaleType,
  startSale,
  addItem,
  addMulti,
  addPayment,
  addPaymentEx,
  endSale,
  cancelSale,
  ecrSaleState,
  saleState,
  receiptData,
  vatData,
  sectionData,
  checkPaper,
  currentZ,
  currentSlipNo,
  saleLimit,
  lastZDateTime,
  ecrDateTime,
  xReport,
  zReport,
  errorDetail,
  ecrState,
  setStateCb,
  blockKeys,
  unblockKeys,
  blockStatus,
};

// A procedure and the library's export name of it.
struct Procedure {
  Proc proc;
  const char* exportName;
};

// Every procedure of the library, in the order of Proc.
inline constexpr auto kProcedures = std::to_array<Procedure>({
    {Proc::version, "velmoext_version"},
    {Proc::initialize, "velmoext_initialize"},
    {Proc::closeAll, "velmoext_close_all"},
    {Proc::activeDevice, "velmoext_active_device"},
    {Proc::ecrSerialNo, "velmoext_ecr_serialno"},
    {Proc::login, "velmoext_login"},
    {Proc::logout, "velmoext_logout"},
    {Proc::setCashier, "velmoext_set_cashier_name"},
    {Proc::setSaleType, "velmoext_set_sale_type"},
    {Proc::startSale, "velmoext_start_sale"},
    {Proc::addItem, "velmoext_add_sale_item"},
    {Proc::addMulti, "velmoext_add_multiple_sale_items"},
    {Proc::addPayment, "velmoext_add_payment"},
    {Proc::addPaymentEx, "velmoext_add_payment_ext"},
    {Proc::endSale, "velmoext_end_sale"},
    {Proc::cancelSale, "velmoext_cancel_sale"},
    {Proc::ecrSaleState, "velmoext_ecr_sale_state"},
    {Proc::saleState, "velmoext_sale_state"},
    {Proc::receiptData, "velmoext_receipt_data"},
    {Proc::vatData, "velmoext_vat_data_of_sale"},
    {Proc::sectionData, "velmoext_section_data"},
    {Proc::checkPaper, "velmoext_check_printer_paper"},
    {Proc::currentZ, "velmoext_current_z"},
    {Proc::currentSlipNo, "velmoext_current_slip_no"},
    {Proc::saleLimit, "velmoext_sale_limit"},
    {Proc::lastZDateTime, "velmoext_last_z_datetime"},
    {Proc::ecrDateTime, "velmoext_ecr_datetime"},
    {Proc::xReport, "velmoext_x_report"},
    {Proc::zReport, "velmoext_z_report"},
    {Proc::errorDetail, "velmoext_error_detail"},
    {Proc::ecrState, "velmoext_ecr_state"},
    {Proc::setStateCb, "velmoext_set_ecr_state_callback"},
    {Proc::blockKeys, "velmoext_block_ecr_keys"},
    {Proc::unblockKeys, "velmoext_unblock_ecr_keys"},
    {Proc::blockStatus, "velmoext_ecr_key_blocking_status"},
});

inline constexpr std::size_t kProcCount = kProcedures.size();

namespace procedure_table {

// Row i is the procedure numbered i, its export name the library's prefix
// and more, no two alike.
constexpr bool wellFormed() {
  for (std::size_t i = 0; i < kProcedures.size(); ++i) {
    if (static_cast<std::size_t>(kProcedures[i].proc) != i) return false;
    std::string_view name = kProcedures[i].exportName;
    if (!name.starts_with("velmoext_") || name.size() == std::string_view("velmoext_").size()) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (name == kProcedures[j].exportName) return false;
    }
  }
  return true;
}

}  // namespace procedure_table

static_assert(procedure_table::wellFormed(), "kProcedures: row i is procedure i, with a name of its own");
static_assert(kProcedures.back().proc == Proc::blockStatus, "kProcedures: a row for every procedure");

// The library's export name of a procedure ("velmoext_...").
constexpr const char* procedureName(Proc proc) { return kProcedures[static_cast<std::size_t>(proc)].exportName; }

// The loaded library and its procedure slots. Each slot is looked up by name
// at its first call, so a library lacking procedures the system never calls
// still loads. Used only on the call thread once loaded.
class DriverLibrary {
 public:
  DriverLibrary(platform::LibraryHandle handle, std::string path);

  // Calls the procedure with the given words: the word it returns, or
  // NotFound ("procedure <name> not exported by <path>") without a call when
  // the library does not export it.
  Result<Word> invoke(Proc proc, std::initializer_list<Word> args);

 private:
  // The procedure's address, looked up once it is found; null while the
  // library does not export it.
  platform::ProcAddress resolve(Proc proc);

  platform::LibraryHandle handle_;
  std::string path_;  // UTF-8, for messages
  std::array<platform::ProcAddress, kProcCount> slots_{};
};

}  // namespace velmo

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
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

// Whether a call asks the register anything, so that its result tells of the
// link. The version text, the detail code and the callback's registration
// are answered by the library alone.
enum class Asks : bool { nothing, theRegister };

// Whether a successful call printed a receipt or report, so that the printer
// had paper.
enum class Prints : bool { never, onSuccess };

// The time-out word a procedure is called with, in milliseconds: its budget.
// None for a procedure that takes no time-out word (std::nullopt rather than
// 0, which the library would take as a time-out). A caller that waits for
// something else gives its own budget, named in ecr/driver_timeouts.h. A
// procedure no operation calls yet has the budget of its kin (logout as
// login, the multiple lines as one line, the sale state as the register's).
using Budget = std::optional<std::uint32_t>;
inline constexpr Budget kNoTimeoutWord = std::nullopt;

// What the system knows of a procedure: its export name and how it is called.
struct Procedure {
  Proc proc;
  const char* exportName;
  Budget timeoutMs;
  Asks asks;
  Prints prints;
};

// Every procedure of the library, in the order of Proc.
inline constexpr auto kProcedures = std::to_array<Procedure>({
    {Proc::version, "velmoext_version", kNoTimeoutWord, Asks::nothing, Prints::never},
    {Proc::initialize, "velmoext_initialize", 3000, Asks::theRegister, Prints::never},
    {Proc::closeAll, "velmoext_close_all", kNoTimeoutWord, Asks::theRegister, Prints::never},
    {Proc::activeDevice, "velmoext_active_device", kNoTimeoutWord, Asks::theRegister, Prints::never},
    {Proc::ecrSerialNo, "velmoext_ecr_serialno", kNoTimeoutWord, Asks::theRegister, Prints::never},
    {Proc::login, "velmoext_login", 5000, Asks::theRegister, Prints::never},
    {Proc::logout, "velmoext_logout", 5000, Asks::theRegister, Prints::never},
    {Proc::setCashier, "velmoext_set_cashier_name", 3000, Asks::theRegister, Prints::never},
    {Proc::setSaleType, "velmoext_set_sale_type", 3000, Asks::theRegister, Prints::never},
    {Proc::startSale, "velmoext_start_sale", 5000, Asks::theRegister, Prints::never},
    {Proc::addItem, "velmoext_add_sale_item", 10000, Asks::theRegister, Prints::never},
    {Proc::addMulti, "velmoext_add_multiple_sale_items", 10000, Asks::theRegister, Prints::never},
    {Proc::addPayment, "velmoext_add_payment", kNoTimeoutWord, Asks::theRegister, Prints::never},
    {Proc::addPaymentEx, "velmoext_add_payment_ext", kNoTimeoutWord, Asks::theRegister, Prints::never},
    {Proc::endSale, "velmoext_end_sale", kNoTimeoutWord, Asks::theRegister, Prints::onSuccess},
    {Proc::cancelSale, "velmoext_cancel_sale", 5000, Asks::theRegister, Prints::never},
    {Proc::ecrSaleState, "velmoext_ecr_sale_state", 2000, Asks::theRegister, Prints::never},
    {Proc::saleState, "velmoext_sale_state", 2000, Asks::theRegister, Prints::never},
    {Proc::receiptData, "velmoext_receipt_data", 5000, Asks::theRegister, Prints::never},
    {Proc::vatData, "velmoext_vat_data_of_sale", 3000, Asks::theRegister, Prints::never},
    {Proc::sectionData, "velmoext_section_data", 3000, Asks::theRegister, Prints::never},
    {Proc::checkPaper, "velmoext_check_printer_paper", 3000, Asks::theRegister, Prints::never},
    {Proc::currentZ, "velmoext_current_z", 2000, Asks::theRegister, Prints::never},
    {Proc::currentSlipNo, "velmoext_current_slip_no", 2000, Asks::theRegister, Prints::never},
    {Proc::saleLimit, "velmoext_sale_limit", 2000, Asks::theRegister, Prints::never},
    {Proc::lastZDateTime, "velmoext_last_z_datetime", 2000, Asks::theRegister, Prints::never},
    {Proc::ecrDateTime, "velmoext_ecr_datetime", 2000, Asks::theRegister, Prints::never},
    {Proc::xReport, "velmoext_x_report", kNoTimeoutWord, Asks::theRegister, Prints::onSuccess},
    {Proc::zReport, "velmoext_z_report", kNoTimeoutWord, Asks::theRegister, Prints::onSuccess},
    {Proc::errorDetail, "velmoext_error_detail", kNoTimeoutWord, Asks::nothing, Prints::never},
    {Proc::ecrState, "velmoext_ecr_state", 2000, Asks::theRegister, Prints::never},
    {Proc::setStateCb, "velmoext_set_ecr_state_callback", kNoTimeoutWord, Asks::nothing, Prints::never},
    {Proc::blockKeys, "velmoext_block_ecr_keys", kNoTimeoutWord, Asks::theRegister, Prints::never},
    {Proc::unblockKeys, "velmoext_unblock_ecr_keys", kNoTimeoutWord, Asks::theRegister, Prints::never},
    {Proc::blockStatus, "velmoext_ecr_key_blocking_status", 2000, Asks::theRegister, Prints::never},
});

inline constexpr std::size_t kProcCount = kProcedures.size();

namespace procedure_table {

// Row i is the procedure numbered i, its export name the library's prefix
// and more, no two alike; a budget is some time, and what prints asks the
// register.
constexpr bool wellFormed() {
  for (std::size_t i = 0; i < kProcedures.size(); ++i) {
    if (static_cast<std::size_t>(kProcedures[i].proc) != i) return false;
    if (kProcedures[i].timeoutMs == 0u) return false;
    if (kProcedures[i].prints == Prints::onSuccess && kProcedures[i].asks == Asks::nothing) return false;
    std::string_view name = kProcedures[i].exportName;
    if (!name.starts_with("velmoext_") || name.size() == std::string_view("velmoext_").size()) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (name == kProcedures[j].exportName) return false;
    }
  }
  return true;
}

}  // namespace procedure_table

static_assert(procedure_table::wellFormed(), "kProcedures: row i is procedure i, named, with facts that fit");
static_assert(kProcedures.back().proc == Proc::blockStatus, "kProcedures: a row for every procedure");

constexpr const Procedure& procedureRow(Proc proc) { return kProcedures[static_cast<std::size_t>(proc)]; }

// The library's export name of a procedure ("velmoext_...").
constexpr const char* procedureName(Proc proc) { return procedureRow(proc).exportName; }

// The procedure's budget, for a procedure that takes a time-out word; naming
// one that takes none fails the build.
template <Proc P>
inline constexpr std::uint32_t kBudgetMs = procedureRow(P).timeoutMs.value();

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

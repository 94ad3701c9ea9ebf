#include "driver/driver_library.h"

#include <utility>

namespace velmo {
namespace {

constexpr std::array<const char*, kProcCount> kProcNames{
    "velmoext_version",
    "velmoext_initialize",
    "velmoext_close_all",
    "velmoext_active_device",
    "velmoext_ecr_serialno",
    "velmoext_login",
    "velmoext_logout",
    "velmoext_set_cashier_name",
    "velmoext_set_sale_type",
    "velmoext_start_sale",
    "velmoext_add_sale_item",
    "velmoext_add_multiple_sale_items",
    "velmoext_add_payment",
    "velmoext_add_payment_ext",
    "velmoext_end_sale",
    "velmoext_cancel_sale",
    "velmoext_ecr_sale_state",
    "velmoext_sale_state",
    "velmoext_receipt_data",
    "velmoext_vat_data_of_sale",
    "velmoext_section_data",
    "velmoext_check_printer_paper",
    "velmoext_current_z",
    "velmoext_current_slip_no",
    "velmoext_sale_limit",
    "velmoext_last_z_datetime",
    "velmoext_ecr_datetime",
    "velmoext_x_report",
    "velmoext_z_report",
    "velmoext_error_detail",
    "velmoext_ecr_state",
    "velmoext_set_ecr_state_callback",
    "velmoext_block_ecr_keys",
    "velmoext_unblock_ecr_keys",
    "velmoext_ecr_key_blocking_status",
};

}  // namespace

const char* procedureName(Proc proc) { return kProcNames[static_cast<std::size_t>(proc)]; }

DriverLibrary::DriverLibrary(platform::LibraryHandle handle, std::string path)
    : handle_(handle), path_(std::move(path)) {}

platform::ProcAddress DriverLibrary::resolve(Proc proc) {
  platform::ProcAddress& slot = slots_[static_cast<std::size_t>(proc)];
  if (slot == nullptr) slot = platform::librarySymbol(handle_, procedureName(proc));
  return slot;
}

Result<Word> DriverLibrary::invoke(Proc proc, std::initializer_list<Word> args) {
  platform::ProcAddress address = resolve(proc);
  if (address == nullptr) {
    return Status::NotFound(std::string("procedure ") + procedureName(proc) + " not exported by " + path_);
  }
  return callProcedure(address, args.begin(), args.size());
}

}  // namespace velmo

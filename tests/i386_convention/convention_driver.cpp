// A stand-in driver library for the 32-bit calling-convention check. Built
// twice from this file: once with C-convention exports, once (with
// CONVENTION_STDCALL) with standard-convention exports, where each procedure
// pops its own arguments. Every procedure records the words it received so
// the check can compare them with what the binding meant to pass.

#include <cstdint>
#include <cstring>

#if defined(CONVENTION_STDCALL)
// The callee removes its arguments from the stack as it returns, so the caller must not remove
// them again.
#define CONV __attribute__((stdcall))
#else
// Here the caller removes the arguments after the call returns.
#define CONV __attribute__((cdecl))
#endif

// C linkage keeps the C++ compiler from mangling the names, and default visibility exports them
// even if the build hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

using Word = std::uint32_t;

namespace {

// The check reads this memory through its own copy of the struct, so a change to the layout has to
// be made in both files.
struct LastCall {
  char proc[40];
  Word words[6];
  int count;
};

// A single record, overwritten by each procedure, so only the latest call can be examined.
LastCall last;
const char* versionText = "convention-driver";

// Clearing the record first keeps words of an earlier call from satisfying a check. Copying at
// most 39 characters leaves the name terminated. At most five words can be passed, so count must
// not exceed 5 and the sixth slot stays zero.
void record(const char* proc, int count, Word w0 = 0, Word w1 = 0, Word w2 = 0, Word w3 = 0, Word w4 = 0) {
  std::memset(&last, 0, sizeof last);
  std::strncpy(last.proc, proc, sizeof last.proc - 1);
  Word words[] = {w0, w1, w2, w3, w4};
  for (int i = 0; i < count; ++i) last.words[i] = words[i];
  last.count = count;
}

template <typename T>
T* at(Word address) {
  // A Word holds a complete pointer only where pointers are 32 bits wide, as in the build this
  // driver is meant for.
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

}  // namespace

// Carries no CONV, so the check can call it the same way in both builds, and it does not disturb
// the record.
EXPORT const LastCall* convention_last_call() { return &last; }

EXPORT Word CONV velmoext_version() {
  record("version", 0);
  // The result is the address of a static string, not a code; the text stays valid while the
  // library is loaded.
  return static_cast<Word>(reinterpret_cast<std::uintptr_t>(versionText));
}

EXPORT Word CONV velmoext_initialize(Word app, Word serial, Word addr, Word port, Word timeout) {
  record("initialize", 5, app, serial, addr, port, timeout);
  // The serial must arrive padded with blanks; a bare "SER" gives 4 instead of the expected 101.
  if (std::strcmp(at<const char>(serial), "SER         ") != 0) return 4;
  if (std::strcmp(at<const char>(addr), "10.0.0.5") != 0) return 4;
  return 101;
}

EXPORT Word CONV velmoext_close_all() {
  record("close_all", 0);
  return 0;
}

EXPORT Word CONV velmoext_active_device(Word buffer) {
  record("active_device", 1, buffer);
  // Writes exactly 13 characters and no terminator, so the caller has to bound the text itself.
  std::memcpy(at<char>(buffer), "ABCDEFGHIJKLM", 13);
  return 0;
}

EXPORT Word CONV velmoext_login(Word timeout) {
  record("login", 1, timeout);
  return 102;
}

EXPORT Word CONV velmoext_set_cashier_name(Word timeout, Word name) {
  record("set_cashier_name", 2, timeout, name);
  return std::strcmp(at<const char>(name), "Kasiyer") == 0 ? 103 : 4;
}

EXPORT Word CONV velmoext_set_sale_type(Word timeout, Word type) {
  record("set_sale_type", 2, timeout, type);
  return 104;
}

EXPORT Word CONV velmoext_start_sale(Word timeout) {
  record("start_sale", 1, timeout);
  return 105;
}

// Covers just the leading fields of the caller's larger item, at byte offsets 0 and 8.
struct Item {
  std::uint64_t unitPrice;
  std::uint32_t multiplier;
};

// The field order fixes the offsets: card lies at byte 32 and count at byte 40 of the caller's
// totals.
struct Totals {
  std::uint64_t total, vat, toPay, cash, card;
  std::uint32_t count;
};

EXPORT Word CONV velmoext_add_sale_item(Word timeout, Word item, Word totals) {
  record("add_sale_item", 3, timeout, item, totals);
  // The multiplier counts thousandths, so 2000 means 2 units. Multiplying in 64 bits before
  // dividing keeps fractional quantities: 1250 * 2000 / 1000 = 2500.
  at<Totals>(totals)->total = at<Item>(item)->unitPrice * at<Item>(item)->multiplier / 1000;
  at<Totals>(totals)->count = 1;
  return 106;
}

EXPORT Word CONV velmoext_add_payment(Word type, Word amount) {
  record("add_payment", 2, type, amount);
  return 107;
}

EXPORT Word CONV velmoext_end_sale(Word type) {
  record("end_sale", 1, type);
  return 108;
}

EXPORT Word CONV velmoext_cancel_sale(Word timeout) {
  record("cancel_sale", 1, timeout);
  return 109;
}

EXPORT Word CONV velmoext_ecr_sale_state(Word timeout, Word ecr, Word sale) {
  record("ecr_sale_state", 3, timeout, ecr, sale);
  *at<std::int32_t>(ecr) = 5;
  *at<std::int32_t>(sale) = 6;
  return 110;
}

EXPORT Word CONV velmoext_receipt_data(Word timeout, Word receipt, Word totals) {
  record("receipt_data", 3, timeout, receipt, totals);
  // Index 2 is byte offset 8. The other words stay untouched, which lets the check see that its
  // preset receipt number survives.
  at<std::uint32_t>(receipt)[2] = 77;
  at<Totals>(totals)->card = 1234;
  return 111;
}

EXPORT Word CONV velmoext_vat_data_of_sale(Word timeout, Word vat) {
  record("vat_data_of_sale", 2, timeout, vat);
  at<std::uint32_t>(vat)[0] = 2000;
  return 112;
}

EXPORT Word CONV velmoext_section_data(Word timeout, Word item) {
  record("section_data", 2, timeout, item);
  // The section is the single byte at offset 121, beyond the Item view. A section of 3 becomes a
  // multiplier of 3000.
  at<Item>(item)->multiplier = 1000u * at<unsigned char>(item)[121];
  return 113;
}

EXPORT Word CONV velmoext_check_printer_paper(Word timeout) {
  record("check_printer_paper", 1, timeout);
  return 114;
}

EXPORT Word CONV velmoext_current_z(Word timeout, Word z) {
  record("current_z", 2, timeout, z);
  *at<std::uint32_t>(z) = 42;
  return 115;
}

EXPORT Word CONV velmoext_current_slip_no(Word timeout, Word slip) {
  record("current_slip_no", 2, timeout, slip);
  *at<std::uint32_t>(slip) = 43;
  return 116;
}

EXPORT Word CONV velmoext_sale_limit(Word timeout, Word limit) {
  record("sale_limit", 2, timeout, limit);
  *at<std::uint64_t>(limit) = 0x1122334455667788ull;
  return 117;
}

EXPORT Word CONV velmoext_last_z_datetime(Word timeout, Word value) {
  record("last_z_datetime", 2, timeout, value);
  *at<std::int32_t>(value) = -5;
  return 118;
}

EXPORT Word CONV velmoext_ecr_datetime(Word timeout, Word value) {
  record("ecr_datetime", 2, timeout, value);
  *at<std::int32_t>(value) = 12345;
  return 119;
}

// With no arguments there is nothing to pop, so both conventions behave alike here.
EXPORT Word CONV velmoext_x_report() {
  record("x_report", 0);
  return 120;
}

EXPORT Word CONV velmoext_z_report() {
  record("z_report", 0);
  return 121;
}

EXPORT Word CONV velmoext_error_detail() {
  record("error_detail", 0);
  // Returns the detail value itself, not a result code.
  return 517;
}

EXPORT Word CONV velmoext_ecr_state(Word timeout, Word state) {
  record("ecr_state", 2, timeout, state);
  *at<std::int32_t>(state) = 9;
  return 122;
}

using Callback = std::intptr_t (*)(std::intptr_t, std::intptr_t);

// Calls the callback at once, before returning, and passes its value back as the result, so the
// check sees 43 from arguments 3 and 4.
EXPORT Word CONV velmoext_set_ecr_state_callback(Word callback) {
  record("set_ecr_state_callback", 1, callback);
  // The callback is always the C convention, whatever the procedures use.
  return static_cast<Word>(reinterpret_cast<Callback>(static_cast<std::uintptr_t>(callback))(3, 4));
}

EXPORT Word CONV velmoext_block_ecr_keys() {
  record("block_ecr_keys", 0);
  return 123;
}

EXPORT Word CONV velmoext_unblock_ecr_keys() {
  record("unblock_ecr_keys", 0);
  return 124;
}

// Stores a nonzero word whose lowest byte is zero, so the caller must test all 32 bits to see the
// keys as blocked.
EXPORT Word CONV velmoext_ecr_key_blocking_status(Word timeout, Word status) {
  record("ecr_key_blocking_status", 2, timeout, status);
  *at<std::uint32_t>(status) = 0x100;
  return 0;
}

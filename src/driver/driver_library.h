#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>

#include "driver/procedure_call.h"
#include "platform/dynamic_library.h"
#include "status.h"

namespace velmo {

// The library's procedures, in the order they are bound.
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

inline constexpr std::size_t kProcCount = static_cast<std::size_t>(Proc::blockStatus) + 1;

// The library's export name of a procedure ("velmoext_...").
const char* procedureName(Proc proc);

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

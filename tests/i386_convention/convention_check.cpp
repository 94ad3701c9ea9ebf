// Drives the real binding against one build of convention_driver (given by
// path) and checks every operation's words, outputs and result. Run once per
// calling convention: a binding that left the stack pointer to the callee
// would pass the C build and crash or misread on the standard one.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/velmo_ext.h"
#include "platform/dynamic_library.h"

namespace {

// Must keep the same fields, sizes and order as LastCall in convention_driver.cpp, because the
// driver's record is read directly through this type.
struct LastCall {
  char proc[40];
  std::uint32_t words[6];
  int count;
};

int failures = 0;
// Set by main before the first round; called and word dereference it without a test.
const LastCall* (*lastCall)() = nullptr;

// A failed check is counted and the round goes on, so one round reports every mismatch. The
// do/while makes the macro a single statement.
#define CHECK(cond)                                                         \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                           \
    }                                                                       \
  } while (0)

// Sees only the driver's latest call, so it has to be evaluated right after the operation it
// concerns, before another call replaces the record.
bool called(const char* proc, int count) {
  const LastCall* last = lastCall();
  return std::strcmp(last->proc, proc) == 0 && last->count == count;
}

std::uint32_t word(int i) { return lastCall()->words[i]; }

// The driver calls this with 3 and 4, giving 3 + 4 * 10 = 43. Swapped arguments would give 34, so
// the result also proves their order.
std::intptr_t stateCallback(std::intptr_t ecrState, std::intptr_t saleState) { return ecrState + saleState * 10; }

// The driver gives most procedures a result code of their own, so a matching code shows that the
// intended procedure ran and its return value came back intact.
void checkOperations(velmo::VelmoExt& ecr) {
  using velmo::VelmoExtError;
  CHECK(ecr.Version() == "convention-driver");

  // The port is 124537, which cut to 16 bits is 124537 - 65536 = 59001. The serial and address
  // travel as pointers, so the driver compares their text itself and returns 101 only if both
  // match.
  CHECK(ecr.Initialize(7, "SER", "10.0.0.5", 65537 + 59000, 3000) == VelmoExtError(101));
  CHECK(called("initialize", 5) && word(0) == 7 && word(3) == 59001 && word(4) == 3000);

  ecr.CloseAll();
  CHECK(called("close_all", 0));

  velmo::ActiveDeviceResult device = ecr.ActiveDevice();
  CHECK(device.result == velmo::VelmoNoError && device.serial == "ABCDEFGHIJKLM");

  CHECK(ecr.Login(5000) == VelmoExtError(102) && called("login", 1) && word(0) == 5000);
  CHECK(ecr.SetCashierName(3000, "Kasiyer") == VelmoExtError(103) && called("set_cashier_name", 2));
  CHECK(ecr.SetSaleType(3000, 0) == VelmoExtError(104) && word(1) == 0);
  CHECK(ecr.StartSale(5000) == VelmoExtError(105) && called("start_sale", 1));

  velmo::VelmoEcrSaleItem item{};
  item.UnitPrice = 1250;
  item.Multiplier = 2000;
  velmo::VelmoEcrSaleTotals totals{};
  CHECK(ecr.AddSaleItem(10000, item, totals) == VelmoExtError(106) && called("add_sale_item", 3));
  // 1250 * 2000 / 1000 = 2500, computed by the driver from the item it was given.
  CHECK(totals.TotalAmount == 2500 && totals.ItemCount == 1);

  // The amount travels as one 32-bit word, so only its low half arrives: 5000000000 - 4294967296 =
  // 705032704.
  CHECK(ecr.AddPayment(1, 5000000000ull) == VelmoExtError(107) && word(0) == 1 && word(1) == 705032704u);
  CHECK(ecr.EndSale(4) == VelmoExtError(108) && called("end_sale", 1) && word(0) == 4);
  CHECK(ecr.CancelSale(5000) == VelmoExtError(109));

  velmo::EcrSaleStateResult saleState = ecr.EcrSaleState(1000);
  CHECK(saleState.result == VelmoExtError(110) && saleState.ecrState == 5 && saleState.saleState == 6);

  velmo::VelmoSaleReceipt receipt{};
  // The driver leaves this field alone, so the 9 must still be there after the call.
  receipt.ReceiptNo = 9;
  CHECK(ecr.ReceiptData(5000, receipt, totals) == VelmoExtError(111));
  CHECK(receipt.ReceiptNo == 9 && receipt.EruNo == 77 && totals.CreditCardPaymentAmount == 1234);

  velmo::VelmoEcrVatData vat{};
  CHECK(ecr.VatDataOfSale(3000, vat) == VelmoExtError(112) && vat.VatRates[0] == 2000);

  velmo::VelmoEcrSaleItem section{};
  // The driver reads this byte at its fixed offset and returns 1000 times it as the multiplier, so
  // 3000 confirms the field's position.
  section.Section = 3;
  CHECK(ecr.SectionData(3000, section) == VelmoExtError(113) && section.Multiplier == 3000);

  CHECK(ecr.CheckPrinterPaper(3000) == VelmoExtError(114));
  velmo::CounterReading z = ecr.CurrentZ(2000);
  CHECK(z.result == VelmoExtError(115) && z.value == 42);
  velmo::CounterReading slip = ecr.CurrentSlipNo(2000);
  CHECK(slip.result == VelmoExtError(116) && slip.value == 43);
  velmo::SaleLimitReading limit = ecr.SaleLimit(2000);
  // All eight bytes differ, so a lost or swapped half would show.
  CHECK(limit.result == VelmoExtError(117) && limit.value == 0x1122334455667788ull);
  velmo::I32Result lastZ = ecr.LastZDateTime(2000);
  CHECK(lastZ.result == VelmoExtError(118) && lastZ.value == -5);
  velmo::I32Result clock = ecr.EcrDateTime(2000);
  CHECK(clock.result == VelmoExtError(119) && clock.value == 12345);
  CHECK(ecr.XReport() == VelmoExtError(120) && called("x_report", 0));
  CHECK(ecr.ZReport() == VelmoExtError(121));
  CHECK(ecr.lastErrorDetail() == 517);
  velmo::EcrStateResult state = ecr.EcrState(2000);
  CHECK(state.result == VelmoExtError(122) && state.state == 9);
  CHECK(ecr.SetEcrStateCallback(&stateCallback) == VelmoExtError(43));
  CHECK(ecr.BlockEcrKeys() == VelmoExtError(123));
  CHECK(ecr.UnblockEcrKeys() == VelmoExtError(124));
  velmo::KeyBlockingResult blocking = ecr.EcrKeyBlockingStatus(2000);
  // The driver stores 0x100, whose lowest byte is zero, so reading just that byte would wrongly
  // report unblocked keys.
  CHECK(blocking.result == velmo::VelmoNoError && blocking.blocked);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <driver library>\n", argv[0]);
    return 2;
  }
  velmo::VelmoExt ecr(argv[1]);
  if (velmo::Status loaded = ecr.Load(); !loaded.ok()) {
    std::fprintf(stderr, "load failed: %s\n", loaded.message().c_str());
    return 1;
  }
  velmo::Result<velmo::platform::LibraryHandle> library = velmo::platform::openLibrary(argv[1]);
  if (!library.ok()) {
    std::fprintf(stderr, "open failed: %s\n", library.status().message().c_str());
    return 1;
  }
  // The record is useful only if this handle refers to the same loaded image that ecr calls. The
  // symbol has the C convention in both builds, so a plain function pointer fits.
  lastCall = reinterpret_cast<const LastCall* (*)()>(velmo::platform::librarySymbol(*library, "convention_last_call"));
  if (lastCall == nullptr) {
    std::fprintf(stderr, "convention_last_call missing\n");
    return 1;
  }

  // Repeated so that a stack pointer left wrong by even one word per call
  // would have long wrecked the call thread's frames.
  for (int round = 0; round < 200 && failures == 0; ++round) checkOperations(ecr);
  if (failures != 0) return 1;
  std::printf("ok: %s\n", argv[1]);
  return 0;
}

#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "driver/driver_library.h"
#include "driver/records.h"
#include "platform/file_access.h"
#include "driver/result_codes.h"
#include "status.h"

namespace velmo {

// Signature of the state callback handed to the library: C convention, two
// pointer-sized words in, one word out.
using VelmoStateCallback = std::intptr_t (*)(std::intptr_t, std::intptr_t);

struct ActiveDeviceResult {
  std::string serial;  // empty on failure
  VelmoExtError result = VelmoNoError;
};

struct EcrSaleStateResult {
  std::int32_t ecrState = 0;
  std::int32_t saleState = 0;
  VelmoExtError result = VelmoNoError;
};

struct EcrStateResult {
  std::int32_t state = 0;
  VelmoExtError result = VelmoNoError;
};

struct KeyBlockingResult {
  bool blocked = false;
  VelmoExtError result = VelmoNoError;
};

struct CounterReading {
  std::uint32_t value = 0;
  VelmoExtError result = VelmoNoError;
};

struct SaleLimitReading {
  std::uint64_t value = 0;
  VelmoExtError result = VelmoNoError;
};

struct I32Result {
  std::int32_t value = 0;
  VelmoExtError result = VelmoNoError;
};

class DriverCallWatcher;  // told of every call (driver/call_watch.h)
class CallThread;     // the one thread that calls into the library

// The one binding to the register's driver library velmoext.dll. It loads the
// library at run time and makes every library call of the process on one
// call thread, in arrival order. Until the library is loaded every operation
// answers VelmoNotInitializedError at once.
class VelmoExt {
 public:
  // configuredPath: the library's file as configured (VELMOEXT_DLL_PATH,
  // UTF-8); empty looks only beside the executable. access tells who may
  // change the library and its folder: one that others than administrators
  // may change is never loaded.
  explicit VelmoExt(std::string configuredPath = {}, platform::FileAccess& access = platform::localFileAccess());
  ~VelmoExt();
  VelmoExt(const VelmoExt&) = delete;
  VelmoExt& operator=(const VelmoExt&) = delete;

  // Loads the library once; the failure's message says why it could not.
  Status Load();
  bool Loaded() const;
  std::string DLLPath() const;
  // "not-loaded" until the library is loaded; then the version it gave while
  // loading ("unknown" for none), answered without a driver call.
  std::string Version() const;
  std::int32_t lastErrorDetail();
  // Every call from now on is timed and told to watcher, in place of any
  // earlier one. The watcher must outlive the calls that may still tell it.
  void watchCalls(DriverCallWatcher* watcher);
  // Stops telling watcher, when it is still the one told.
  void unwatchCalls(DriverCallWatcher* watcher);

  // An operation whose procedure takes a time-out word calls it with the
  // procedure's budget (kProcedures) unless the caller gives its own.
  VelmoExtError Initialize(std::uint32_t applicationNo, const std::string& serial, const std::string& listenAddr,
                           std::int64_t port, std::uint32_t timeoutMs = kBudgetMs<Proc::initialize>);
  void CloseAll();
  ActiveDeviceResult ActiveDevice();
  VelmoExtError SetCashierName(std::uint32_t timeoutMs, const std::string& name);
  VelmoExtError SetSaleType(std::uint32_t timeoutMs, std::uint32_t saleType);
  VelmoExtError AddSaleItem(std::uint32_t timeoutMs, const VelmoEcrSaleItem& item, VelmoEcrSaleTotals& totals);
  VelmoExtError AddPayment(std::uint32_t paymentType, std::uint64_t amount);
  VelmoExtError EndSale(std::uint32_t paymentType);
  EcrSaleStateResult EcrSaleState(std::uint32_t timeoutMs = kBudgetMs<Proc::ecrSaleState>);
  EcrStateResult EcrState(std::uint32_t timeoutMs = kBudgetMs<Proc::ecrState>);
  VelmoExtError SetEcrStateCallback(VelmoStateCallback callback);
  KeyBlockingResult EcrKeyBlockingStatus(std::uint32_t timeoutMs = kBudgetMs<Proc::blockStatus>);
  VelmoExtError ReceiptData(std::uint32_t timeoutMs, VelmoSaleReceipt& receipt, VelmoEcrSaleTotals& totals);
  VelmoExtError VatDataOfSale(std::uint32_t timeoutMs, VelmoEcrVatData& vat);
  VelmoExtError SectionData(std::uint32_t timeoutMs, VelmoEcrSaleItem& item);
  CounterReading CurrentZ(std::uint32_t timeoutMs = kBudgetMs<Proc::currentZ>);
  CounterReading CurrentSlipNo(std::uint32_t timeoutMs = kBudgetMs<Proc::currentSlipNo>);
  SaleLimitReading SaleLimit(std::uint32_t timeoutMs = kBudgetMs<Proc::saleLimit>);
  I32Result LastZDateTime(std::uint32_t timeoutMs = kBudgetMs<Proc::lastZDateTime>);
  I32Result EcrDateTime(std::uint32_t timeoutMs = kBudgetMs<Proc::ecrDateTime>);

  // The same with the procedure's budget: their time-out word comes first,
  // so it cannot default.
  VelmoExtError SetCashierName(const std::string& name) { return SetCashierName(kBudgetMs<Proc::setCashier>, name); }
  VelmoExtError SetSaleType(std::uint32_t saleType) { return SetSaleType(kBudgetMs<Proc::setSaleType>, saleType); }
  VelmoExtError AddSaleItem(const VelmoEcrSaleItem& item, VelmoEcrSaleTotals& totals) {
    return AddSaleItem(kBudgetMs<Proc::addItem>, item, totals);
  }
  VelmoExtError ReceiptData(VelmoSaleReceipt& receipt, VelmoEcrSaleTotals& totals) {
    return ReceiptData(kBudgetMs<Proc::receiptData>, receipt, totals);
  }
  VelmoExtError VatDataOfSale(VelmoEcrVatData& vat) { return VatDataOfSale(kBudgetMs<Proc::vatData>, vat); }
  VelmoExtError SectionData(VelmoEcrSaleItem& item) { return SectionData(kBudgetMs<Proc::sectionData>, item); }

  // Procedures whose one word is their time-out, or that take none, and
  // whose answer is their result.
  VelmoExtError Login(std::uint32_t timeoutMs = kBudgetMs<Proc::login>) {
    return callForResult(Proc::login, {timeoutMs});
  }
  VelmoExtError StartSale(std::uint32_t timeoutMs = kBudgetMs<Proc::startSale>) {
    return callForResult(Proc::startSale, {timeoutMs});
  }
  VelmoExtError CancelSale(std::uint32_t timeoutMs = kBudgetMs<Proc::cancelSale>) {
    return callForResult(Proc::cancelSale, {timeoutMs});
  }
  VelmoExtError CheckPrinterPaper(std::uint32_t timeoutMs = kBudgetMs<Proc::checkPaper>) {
    return callForResult(Proc::checkPaper, {timeoutMs});
  }
  VelmoExtError BlockEcrKeys() { return callForResult(Proc::blockKeys, {}); }
  VelmoExtError UnblockEcrKeys() { return callForResult(Proc::unblockKeys, {}); }
  VelmoExtError XReport() { return callForResult(Proc::xReport, {}); }
  VelmoExtError ZReport() { return callForResult(Proc::zReport, {}); }

  // Runs fn on the call thread and returns when it has finished (on the
  // caller's thread while the call thread is not running).
  void call(const std::function<void()>& fn);
  // As call, for a procedure that returns a result; 1 when not loaded.
  VelmoExtError callIfLoaded(const std::function<VelmoExtError()>& fn);

 private:
  // The procedure's result for these words, the library's holders among them
  // (callIfLoaded: nothing is called before the library is loaded).
  VelmoExtError callForResult(Proc proc, std::initializer_list<Word> words);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::unique_ptr<VelmoExt> NewVelmoExt(std::string configuredPath = {},
                                      platform::FileAccess& access = platform::localFileAccess());

}  // namespace velmo

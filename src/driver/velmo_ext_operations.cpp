// The driver operations with words or holders of their own (the others are
// written in velmo_ext.h): each prepares its words and zeroed holders, has
// the call made on the call thread and hands back what the library left.
// Until the library is loaded callIfLoaded answers VelmoNotInitializedError
// without a call, and a procedure the library lacks answers its
// missing-procedure result without one, so the holders stay zero.

#include <cstdint>
#include <string>

#include "driver/c_text.h"
#include "driver/velmo_ext.h"
#include "driver/velmo_ext_impl.h"

namespace velmo {
namespace {

constexpr std::size_t kSerialLength = 12;

// The library reads exactly 12 serial bytes: shorter serials are padded with
// spaces, longer ones cut.
std::string normalisedSerial(const std::string& serial) {
  std::string text = serial.substr(0, kSerialLength);
  text.resize(kSerialLength, ' ');
  return text;
}

}  // namespace

VelmoExtError VelmoExt::callForResult(Proc proc, std::initializer_list<Word> words) {
  return callIfLoaded([&] { return impl_->result(proc, words); });
}

VelmoExtError VelmoExt::Initialize(std::uint32_t applicationNo, const std::string& serial,
                                   const std::string& listenAddr, std::int64_t port, std::uint32_t timeoutMs) {
  std::string serialText = normalisedSerial(serial);
  auto portWord = static_cast<std::uint16_t>(port);
  return callForResult(Proc::initialize, {applicationNo, addressOf(serialText.c_str()), addressOf(listenAddr.c_str()),
                                          portWord, timeoutMs});
}

void VelmoExt::CloseAll() {
  if (!Loaded()) return;
  // Nothing to answer: a library without the procedure has its miss logged.
  call([&] { static_cast<void>(impl_->invoke(Proc::closeAll, {})); });
}

ActiveDeviceResult VelmoExt::ActiveDevice() {
  char serial[13] = {};
  ActiveDeviceResult out;
  out.result = callForResult(Proc::activeDevice, {addressOf(serial)});
  if (out.result == VelmoNoError) out.serial = cStrBytes(serial);
  return out;
}

VelmoExtError VelmoExt::SetCashierName(std::uint32_t timeoutMs, const std::string& name) {
  return callForResult(Proc::setCashier, {timeoutMs, addressOf(name.c_str())});
}

VelmoExtError VelmoExt::SetSaleType(std::uint32_t timeoutMs, std::uint32_t saleType) {
  return callForResult(Proc::setSaleType, {timeoutMs, saleType});
}

VelmoExtError VelmoExt::AddSaleItem(std::uint32_t timeoutMs, const VelmoEcrSaleItem& item,
                                    VelmoEcrSaleTotals& totals) {
  VelmoEcrSaleItem line = item;
  VelmoEcrSaleTotals running{};
  VelmoExtError result = callForResult(Proc::addItem, {timeoutMs, addressOf(&line), addressOf(&running)});
  totals = running;
  return result;
}

VelmoExtError VelmoExt::AddPayment(std::uint32_t paymentType, std::uint64_t amount) {
  // The procedure takes one 32-bit amount word; larger amounts lose their high bits.
  auto low = static_cast<std::uint32_t>(amount);
  return callForResult(Proc::addPayment, {paymentType, low});
}

VelmoExtError VelmoExt::EndSale(std::uint32_t paymentType) { return callForResult(Proc::endSale, {paymentType}); }

EcrSaleStateResult VelmoExt::EcrSaleState(std::uint32_t timeoutMs) {
  std::int32_t ecrState = 0;
  std::int32_t saleState = 0;
  EcrSaleStateResult out;
  out.result = callForResult(Proc::ecrSaleState, {timeoutMs, addressOf(&ecrState), addressOf(&saleState)});
  out.ecrState = ecrState;
  out.saleState = saleState;
  return out;
}

EcrStateResult VelmoExt::EcrState(std::uint32_t timeoutMs) {
  std::int32_t state = 0;
  EcrStateResult out;
  out.result = callForResult(Proc::ecrState, {timeoutMs, addressOf(&state)});
  out.state = state;
  return out;
}

VelmoExtError VelmoExt::SetEcrStateCallback(VelmoStateCallback callback) {
  if (!Loaded()) return VelmoNotInitializedError;
  impl_->stateCb = callback;
  auto address = reinterpret_cast<Word>(callback);
  return callForResult(Proc::setStateCb, {address});
}

KeyBlockingResult VelmoExt::EcrKeyBlockingStatus(std::uint32_t timeoutMs) {
  std::uint32_t status = 0;
  KeyBlockingResult out;
  out.result = callForResult(Proc::blockStatus, {timeoutMs, addressOf(&status)});
  out.blocked = status != 0;
  return out;
}

VelmoExtError VelmoExt::ReceiptData(std::uint32_t timeoutMs, VelmoSaleReceipt& receipt, VelmoEcrSaleTotals& totals) {
  // The receipt goes in as the caller filled it (current slip and Z numbers);
  // whatever the library writes replaces them.
  VelmoSaleReceipt identity = receipt;
  VelmoEcrSaleTotals sums{};
  VelmoExtError result = callForResult(Proc::receiptData, {timeoutMs, addressOf(&identity), addressOf(&sums)});
  receipt = identity;
  totals = sums;
  return result;
}

VelmoExtError VelmoExt::VatDataOfSale(std::uint32_t timeoutMs, VelmoEcrVatData& vat) {
  VelmoEcrVatData data{};
  VelmoExtError result = callForResult(Proc::vatData, {timeoutMs, addressOf(&data)});
  vat = data;
  return result;
}

VelmoExtError VelmoExt::SectionData(std::uint32_t timeoutMs, VelmoEcrSaleItem& item) {
  // In and out: Section names the section asked for, Name and Multiplier come back.
  VelmoEcrSaleItem section = item;
  VelmoExtError result = callForResult(Proc::sectionData, {timeoutMs, addressOf(&section)});
  item = section;
  return result;
}

CounterReading VelmoExt::CurrentZ(std::uint32_t timeoutMs) {
  std::uint32_t zNo = 0;
  CounterReading out;
  out.result = callForResult(Proc::currentZ, {timeoutMs, addressOf(&zNo)});
  out.value = zNo;
  return out;
}

CounterReading VelmoExt::CurrentSlipNo(std::uint32_t timeoutMs) {
  std::uint32_t slipNo = 0;
  CounterReading out;
  out.result = callForResult(Proc::currentSlipNo, {timeoutMs, addressOf(&slipNo)});
  out.value = slipNo;
  return out;
}

SaleLimitReading VelmoExt::SaleLimit(std::uint32_t timeoutMs) {
  std::uint64_t limit = 0;
  SaleLimitReading out;
  out.result = callForResult(Proc::saleLimit, {timeoutMs, addressOf(&limit)});
  out.value = limit;
  return out;
}

I32Result VelmoExt::LastZDateTime(std::uint32_t timeoutMs) {
  std::int32_t value = 0;
  I32Result out;
  out.result = callForResult(Proc::lastZDateTime, {timeoutMs, addressOf(&value)});
  out.value = value;
  return out;
}

I32Result VelmoExt::EcrDateTime(std::uint32_t timeoutMs) {
  std::int32_t value = 0;
  I32Result out;
  out.result = callForResult(Proc::ecrDateTime, {timeoutMs, addressOf(&value)});
  out.value = value;
  return out;
}

}  // namespace velmo

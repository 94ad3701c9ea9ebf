/*
 * Plays the register as a state machine over a pair of numbers, the ECR state and the sale state.
 * Procedures that need the link check it first, then test pointers, state or paper before they
 * act. A sale runs from startSale through addSaleItem and addPayment to endSale, which finishes it
 * at once or leaves the card to be settled by later ecrSaleState calls. Printed texts and state
 * changes gather in printed_ and changes_ until they are taken. useScenario must come before any
 * call that reads scenario_.
 */
#include "virtual_register.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "printout.h"

namespace velmosim {

namespace {

constexpr std::int32_t kNullArgument = 3;
constexpr std::int32_t kInvalidArgument = 4;
constexpr std::int32_t kInvalidEcrState = 6;
constexpr std::int32_t kInvalidSaleState = 7;
constexpr std::int32_t kInvalidOperation = 8;
constexpr std::int32_t kNoPaper = 9;
// Link failures pair this result with one of the two details below: 512 for a procedure called
// without a link, 517 when initialize waits in vain.
constexpr std::int32_t kConnection = 2;
constexpr std::int32_t kNotConnectedToDevice = 512;
constexpr std::int32_t kSocketTimeout = 517;

constexpr Answer kOk{};
constexpr Answer refused(std::int32_t result) { return {result, 0}; }

// Serials may differ in trailing blanks, so initialize compares them without: "AB12  " matches
// "AB12".
std::string trimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::int32_t clockWord(std::time_t moment) { return static_cast<std::int32_t>(moment); }

}  // namespace

Answer VirtualRegister::notConnected() const { return {kConnection, kNotConnectedToDevice}; }

// Both states hold a sale that cancelSale can still end, though state 13 takes no more lines or
// payments.
bool VirtualRegister::saleOpen() const {
  return state_.ecrState == ecr::kSaleOpen || state_.ecrState == ecr::kCardCancelled;
}

// An unchanged pair is not recorded, so changes_ holds real changes only.
void VirtualRegister::setState(std::int32_t ecrState, std::int32_t saleState) {
  if (state_.ecrState == ecrState && state_.saleState == saleState) return;
  state_ = {ecrState, saleState};
  changes_.push_back(state_);
}

// Reads the counters as they stand, so a caller that advances them must do so first.
ReceiptHeader VirtualRegister::header(std::uint32_t receiptNo) const {
  return {scenario_->serial, std::time(nullptr), receiptNo, counters_.zNo, counters_.eruNo, cashier_};
}

// Drops any earlier link before anything else, so a failed attempt leaves the register
// unconnected.
Answer VirtualRegister::initialize(const std::string& serial, std::uint32_t timeoutMs) {
  connected_ = false;
  if (!scenario_->dialIn || trimRight(serial) != trimRight(scenario_->serial)) {
    // The register never dials in: the driver gives up when its wait ends.
    std::uint32_t wait = std::min(scenario_->dialInWaitMs, timeoutMs);
    // The shorter wait counts: a scenario wait of 30000 ms with a timeout of 5000 ms sleeps 5
    // seconds.
    if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    return {kConnection, kSocketTimeout};
  }
  connected_ = true;
  // A sale survives a lost link, so the scenario's starting state is passed over while one is
  // open. The pending request is used up either way and does not come back after that sale ends.
  if (powerOnPending_ && !saleOpen()) powerOn();
  powerOnPending_ = false;
  return kOk;
}

// The state the scenario describes. A scenario may start the register with
// a sale left open (ECR state 5) or a card cancelled (13), as after a crash.
void VirtualRegister::powerOn() {
  std::int32_t ecrState = scenario_->ecrState;
  if (ecrState == ecr::kSaleOpen || ecrState == ecr::kCardCancelled) {
    // An empty sale must stand behind these states, because later calls use sale_ on the strength
    // of the state alone.
    sale_.emplace();
    setState(ecrState, ecrState == ecr::kSaleOpen ? sale_state::kLines : sale_state::kDeclined);
    return;
  }
  sale_.reset();
  setState(ecrState, sale_state::kIdle);
}

// Only the link goes; an open sale and both states stay for the next initialize.
Answer VirtualRegister::closeAll() {
  connected_ = false;
  return kOk;
}

Answer VirtualRegister::activeDevice(char* serial13) {
  if (!connected_) return notConnected();
  if (serial13 == nullptr) return refused(kNullArgument);
  // serial13 must have room for 13 bytes: at most 12 are copied over the zeros, so the text stays
  // terminated.
  std::memset(serial13, 0, 13);
  std::memcpy(serial13, scenario_->serial.data(), std::min<std::size_t>(scenario_->serial.size(), 12));
  return kOk;
}

Answer VirtualRegister::login() {
  if (!connected_) return notConnected();
  // A second login in state 1 succeeds and changes nothing; states other than 1 and 4 are refused.
  if (state_.ecrState == ecr::kWantsLogin) setState(ecr::kReady, sale_state::kIdle);
  return state_.ecrState == ecr::kReady ? kOk : refused(kInvalidEcrState);
}

Answer VirtualRegister::logout() {
  if (!connected_) return notConnected();
  if (state_.ecrState != ecr::kReady) return refused(kInvalidEcrState);
  setState(ecr::kWantsLogin, sale_state::kIdle);
  return kOk;
}

Answer VirtualRegister::setCashierName(const std::string& name) {
  if (!connected_) return notConnected();
  if (state_.ecrState != ecr::kReady) return refused(kInvalidEcrState);
  cashier_ = name;
  return kOk;
}

Answer VirtualRegister::setSaleType(std::uint32_t saleType) {
  if (!connected_) return notConnected();
  if (state_.ecrState != ecr::kSaleOpen) return refused(kInvalidEcrState);
  if (state_.saleState != sale_state::kLines || sale_->hasItems()) return refused(kInvalidSaleState);
  return saleType <= 3 ? kOk : refused(kInvalidArgument);
}

Answer VirtualRegister::startSale() {
  if (!connected_) return notConnected();
  // State 4 is refused too, so after a Z report login has to come before the next sale.
  if (state_.ecrState != ecr::kReady) return refused(kInvalidEcrState);
  if (!scenario_->paper) return refused(kNoPaper);
  sale_.emplace();
  setState(ecr::kSaleOpen, sale_state::kLines);
  return kOk;
}

Answer VirtualRegister::addSaleItem(const velmo::VelmoEcrSaleItem* item, velmo::VelmoEcrSaleTotals* totals) {
  if (!connected_) return notConnected();
  if (item == nullptr || totals == nullptr) return refused(kNullArgument);
  if (state_.ecrState != ecr::kSaleOpen) return refused(kInvalidEcrState);
  if (state_.saleState != sale_state::kLines) return refused(kInvalidSaleState);
  if (!scenario_->paper) return refused(kNoPaper);
  // The sale itself judges the line; if it refuses, its result is passed on and totals stays
  // untouched.
  if (std::int32_t result = sale_->addLine(*item, *scenario_); result != 0) return refused(result);
  *totals = sale_->totals();
  return kOk;
}

Answer VirtualRegister::addPayment(std::uint32_t type, std::uint64_t amount) {
  if (!connected_) return notConnected();
  if (state_.ecrState != ecr::kSaleOpen) return refused(kInvalidEcrState);
  if (state_.saleState != sale_state::kLines) return refused(kInvalidSaleState);
  return {sale_->addPayment(type, amount), 0};
}

// Without a card payment the sale is finished before the call returns and the ECR state is back at
// 1. With one, the sale stays open in sale state 6 and the caller has to poll ecrSaleState for the
// outcome.
Answer VirtualRegister::endSale(std::uint32_t type) {
  if (!connected_) return notConnected();
  if (state_.ecrState != ecr::kSaleOpen) return refused(kInvalidEcrState);
  if (state_.saleState != sale_state::kLines) return refused(kInvalidSaleState);
  // Checked before settle, so a lack of paper leaves the sale as it was and endSale can be called
  // again.
  if (!scenario_->paper) return refused(kNoPaper);
  if (std::int32_t result = sale_->settle(type); result != 0) return refused(result);
  if (!sale_->hasCardPayment()) {
    finishSale();
    return kOk;
  }
  cardPollsLeft_ = scenario_->cardPolls;
  setState(ecr::kSaleOpen, sale_state::kCard);
  return kOk;
}

// Books the sale. The counters move first because the header and the stored receipt carry the new
// numbers, and sale_ is cleared last because the day totals, the receipt and the print are all
// made from it.
void VirtualRegister::finishSale() {
  ++counters_.receiptNo;
  ++counters_.eruNo;
  counters_.day.add(*sale_);

  // One header serves the stored receipt and the print, so both show the same time.
  ReceiptHeader receiptHeader = header(counters_.receiptNo);
  LastReceipt finished;
  finished.receipt = {counters_.receiptNo, counters_.zNo, counters_.eruNo,
                      static_cast<std::uint32_t>(receiptHeader.time)};
  finished.totals = sale_->totals();
  finished.vat = sale_->vatData();
  lastSale_ = finished;
  printed_.push_back(receiptText(receiptHeader, *sale_));

  sale_.reset();
  setState(ecr::kReady, sale_state::kIdle);
}

// The card terminal answers once the register has been asked often enough.
void VirtualRegister::resolveCard() {
  switch (scenario_->cardOutcome) {
    case CardOutcome::Approved:
      finishSale();
      break;
    case CardOutcome::Declined:
      // The sale is kept, but lines, payments and endSale are now refused with 7; cancelSale is
      // the way back to state 1.
      setState(ecr::kSaleOpen, sale_state::kDeclined);
      break;
    case CardOutcome::Cancelled:
      // Here the same calls are refused with 6, because the ECR state is no longer 5.
      setState(ecr::kCardCancelled, sale_state::kDeclined);
      break;
  }
}

Answer VirtualRegister::cancelSale() {
  if (!connected_) return notConnected();
  if (!saleOpen()) return refused(kInvalidEcrState);
  // A sale without lines is dropped with no print and no entry in the day's count.
  if (sale_ && !sale_->lines().empty()) {
    // The print carries the number the sale would have had, but the counter stays. With receiptNo
    // at 41 it shows 42, and the next finished sale becomes 42 as well.
    printed_.push_back(cancelledText(header(counters_.receiptNo + 1), *sale_));
    ++counters_.day.cancelled;
  }
  sale_.reset();
  setState(ecr::kReady, sale_state::kIdle);
  return kOk;
}

// Moves a pending card payment on, which ecrState and saleState do not do. With cardPolls at 2,
// the first two calls still answer 5 and 6; the third resolves the card and already answers the
// outcome, 1 and 0 if approved.
Answer VirtualRegister::ecrSaleState(std::int32_t* ecrState, std::int32_t* saleState) {
  if (!connected_) return notConnected();
  // Refused before the countdown, so a call with a null pointer uses up no poll.
  if (ecrState == nullptr || saleState == nullptr) return refused(kNullArgument);
  if (state_.saleState == sale_state::kCard && state_.ecrState == ecr::kSaleOpen) {
    if (cardPollsLeft_ > 0) {
      --cardPollsLeft_;
    } else {
      resolveCard();
    }
  }
  *ecrState = state_.ecrState;
  *saleState = state_.saleState;
  return kOk;
}

Answer VirtualRegister::ecrState(std::int32_t* state) {
  if (!connected_) return notConnected();
  if (state == nullptr) return refused(kNullArgument);
  *state = state_.ecrState;
  return kOk;
}

Answer VirtualRegister::saleState(std::int32_t* state) {
  if (!connected_) return notConnected();
  if (state == nullptr) return refused(kNullArgument);
  *state = state_.saleState;
  return kOk;
}

Answer VirtualRegister::receiptData(velmo::VelmoSaleReceipt* receipt, velmo::VelmoEcrSaleTotals* totals) {
  if (!connected_) return notConnected();
  if (receipt == nullptr || totals == nullptr) return refused(kNullArgument);
  // The last finished sale stays readable after cancelled sales and Z reports; the refusal applies
  // only while there has been none.
  if (!lastSale_) return refused(kInvalidOperation);
  *receipt = lastSale_->receipt;
  *totals = lastSale_->totals;
  return kOk;
}

Answer VirtualRegister::vatDataOfSale(velmo::VelmoEcrVatData* vat) {
  if (!connected_) return notConnected();
  if (vat == nullptr) return refused(kNullArgument);
  if (!lastSale_) return refused(kInvalidOperation);
  *vat = lastSale_->vat;
  return kOk;
}

// The item is both question and answer: its Section selects the entry, from which Name and
// Multiplier are filled.
Answer VirtualRegister::sectionData(velmo::VelmoEcrSaleItem* item) {
  if (!connected_) return notConnected();
  if (item == nullptr) return refused(kNullArgument);
  auto section = scenario_->sections.find(item->Section);
  if (section == scenario_->sections.end()) return refused(kInvalidArgument);
  // Cleared first, so a shorter name leaves nothing of an earlier text behind it.
  std::memset(item->Name, 0, sizeof(item->Name));
  std::memcpy(item->Name, section->second.name.data(), std::min<std::size_t>(section->second.name.size(), 96));
  item->Multiplier = section->second.rate;
  return kOk;
}

Answer VirtualRegister::checkPrinterPaper() {
  if (!connected_) return notConnected();
  return scenario_->paper ? kOk : refused(kNoPaper);
}

Answer VirtualRegister::currentZ(std::uint32_t* zNo) {
  if (!connected_) return notConnected();
  if (zNo == nullptr) return refused(kNullArgument);
  *zNo = counters_.zNo;
  return kOk;
}

Answer VirtualRegister::currentSlipNo(std::uint32_t* slipNo) {
  if (!connected_) return notConnected();
  if (slipNo == nullptr) return refused(kNullArgument);
  *slipNo = counters_.receiptNo;
  return kOk;
}

Answer VirtualRegister::saleLimit(std::uint64_t* limit) {
  if (!connected_) return notConnected();
  if (limit == nullptr) return refused(kNullArgument);
  *limit = scenario_->saleLimit;
  return kOk;
}

Answer VirtualRegister::lastZDateTime(std::int32_t* value) {
  if (!connected_) return notConnected();
  if (value == nullptr) return refused(kNullArgument);
  *value = clockWord(static_cast<std::time_t>(counters_.lastZTime));
  return kOk;
}

Answer VirtualRegister::ecrDateTime(std::int32_t* value) {
  if (!connected_) return notConnected();
  if (value == nullptr) return refused(kNullArgument);
  *value = clockWord(std::time(nullptr));
  return kOk;
}

// Prints the day so far and leaves the counters alone, so it can be repeated at will.
Answer VirtualRegister::xReport() {
  if (!connected_) return notConnected();
  if (saleOpen()) return refused(kInvalidEcrState);
  if (!scenario_->paper) return refused(kNoPaper);
  printed_.push_back(reportText('X', header(counters_.receiptNo), counters_));
  return kOk;
}

Answer VirtualRegister::zReport() {
  if (!connected_) return notConnected();
  if (saleOpen()) return refused(kInvalidEcrState);
  if (!scenario_->paper) return refused(kNoPaper);
  // Printed before the counters move, so the report shows the Z number and the totals of the day
  // it closes.
  printed_.push_back(reportText('Z', header(counters_.receiptNo), counters_));
  counters_.lastZTime = std::time(nullptr);
  ++counters_.zNo;
  // The next finished sale takes receipt number 1, while eruNo runs on across days.
  counters_.receiptNo = 0;
  counters_.day = DayTotals{};
  setState(ecr::kWantsLogin, sale_state::kIdle);
  return kOk;
}

// Accepted without a link; the function is only stored here and handed out by callback().
Answer VirtualRegister::setStateCallback(StateCallback function) {
  callback_ = function;
  return kOk;
}

Answer VirtualRegister::blockKeys() {
  if (!connected_) return notConnected();
  keysBlocked_ = true;
  return kOk;
}

Answer VirtualRegister::unblockKeys() {
  if (!connected_) return notConnected();
  keysBlocked_ = false;
  return kOk;
}

Answer VirtualRegister::keyBlockingStatus(std::uint32_t* status) {
  if (!connected_) return notConnected();
  if (status == nullptr) return refused(kNullArgument);
  *status = keysBlocked_ ? 1 : 0;
  return kOk;
}

// Hands over the list and leaves an empty one, so a change is delivered once.
std::vector<StatePair> VirtualRegister::takeStateChanges() { return std::exchange(changes_, {}); }

std::vector<std::string> VirtualRegister::takePrinted() { return std::exchange(printed_, {}); }

RegisterMemory VirtualRegister::memory() const {
  RegisterMemory memory{counters_, std::nullopt, lastSale_};
  // The cashier's name and the remaining polls travel only with an open sale; without one, the
  // memory holds just the counters and the last receipt.
  if (saleOpen() && sale_) memory.openSale = OpenSale{state_.ecrState, state_.saleState, *sale_, cardPollsLeft_, cashier_};
  return memory;
}

void VirtualRegister::restore(const RegisterMemory& memory) {
  counters_ = memory.counters;
  lastSale_ = memory.lastReceipt;
  if (!memory.openSale) return;
  const OpenSale& open = *memory.openSale;
  sale_ = open.sale;
  cardPollsLeft_ = open.cardPollsLeft;
  cashier_ = open.cashier;
  state_ = {open.ecrState, open.saleState};
}

}  // namespace velmosim

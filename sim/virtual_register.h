#pragma once

// The fiscal register behind the simulated driver: link, states, the open
// sale, the card terminal, counters, keypad and printer. It answers driver
// results; the simulator around it handles scripts, journal and files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/records.h"
#include "printout.h"
#include "register_memory.h"
#include "sale.h"
#include "scenario.h"
#include "sim_api.h"

namespace velmosim {

struct Answer {
  std::int32_t result = 0;
  std::int32_t detail = 0;
};

namespace ecr {
inline constexpr std::int32_t kReady = 1;
inline constexpr std::int32_t kWantsLogin = 4;
inline constexpr std::int32_t kSaleOpen = 5;
inline constexpr std::int32_t kWantsZReport = 9;
inline constexpr std::int32_t kCardCancelled = 13;
}  // namespace ecr

namespace sale_state {
inline constexpr std::int32_t kIdle = 0;
inline constexpr std::int32_t kDeclined = 2;
inline constexpr std::int32_t kLines = 3;
inline constexpr std::int32_t kCard = 6;
}  // namespace sale_state

struct StatePair {
  std::int32_t ecrState = 0;
  std::int32_t saleState = 0;
};

class VirtualRegister {
 public:
  // The scenario in force for the coming call; it outlives the call.
  void useScenario(const Scenario& scenario) { scenario_ = &scenario; }
  // A new scenario describes the register afresh: its ECR state applies at
  // the next connection (unless a sale is still open then).
  void scenarioReplaced() { powerOnPending_ = true; }

  Answer initialize(const std::string& serial, std::uint32_t timeoutMs);
  Answer closeAll();
  Answer activeDevice(char* serial13);
  Answer login();
  Answer logout();
  Answer setCashierName(const std::string& name);
  Answer setSaleType(std::uint32_t saleType);
  Answer startSale();
  Answer addSaleItem(const velmo::VelmoEcrSaleItem* item, velmo::VelmoEcrSaleTotals* totals);
  Answer addPayment(std::uint32_t type, std::uint64_t amount);
  Answer endSale(std::uint32_t type);
  Answer cancelSale();
  Answer ecrSaleState(std::int32_t* ecrState, std::int32_t* saleState);
  Answer ecrState(std::int32_t* state);
  Answer saleState(std::int32_t* state);
  Answer receiptData(velmo::VelmoSaleReceipt* receipt, velmo::VelmoEcrSaleTotals* totals);
  Answer vatDataOfSale(velmo::VelmoEcrVatData* vat);
  Answer sectionData(velmo::VelmoEcrSaleItem* item);
  Answer checkPrinterPaper();
  Answer currentZ(std::uint32_t* zNo);
  Answer currentSlipNo(std::uint32_t* slipNo);
  Answer saleLimit(std::uint64_t* limit);
  Answer lastZDateTime(std::int32_t* value);
  Answer ecrDateTime(std::int32_t* value);
  Answer xReport();
  Answer zReport();
  Answer setStateCallback(StateCallback function);
  Answer blockKeys();
  Answer unblockKeys();
  Answer keyBlockingStatus(std::uint32_t* status);

  // What the register would keep through a restart of the PC's process.
  RegisterMemory memory() const;
  // The register as that memory describes it, as after a restart: counters,
  // and the open sale if one was kept (otherwise the register's own state
  // stands). No state change is reported for it.
  void restore(const RegisterMemory& memory);
  StateCallback callback() const { return callback_; }
  // State changes since the last take, oldest first, for the callback.
  std::vector<StatePair> takeStateChanges();
  // Printed texts since the last take.
  std::vector<std::string> takePrinted();

 private:
  Answer notConnected() const;
  bool saleOpen() const;
  void setState(std::int32_t ecrState, std::int32_t saleState);
  void powerOn();
  void finishSale();
  void resolveCard();
  ReceiptHeader header(std::uint32_t receiptNo) const;

  const Scenario* scenario_ = nullptr;
  bool connected_ = false;
  bool powerOnPending_ = true;
  StatePair state_;
  std::optional<Sale> sale_;
  std::uint32_t cardPollsLeft_ = 0;
  std::optional<LastReceipt> lastSale_;
  Counters counters_;
  std::string cashier_;
  bool keysBlocked_ = false;
  StateCallback callback_ = nullptr;
  std::vector<StatePair> changes_;
  std::vector<std::string> printed_;
};

}  // namespace velmosim

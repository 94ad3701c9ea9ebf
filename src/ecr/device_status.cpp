/*
 * Answers status questions by asking the driver directly, and prints reports. echo and glance look
 * at the pairing first and spare an unpaired register the call, whereas state and paperPresent
 * pass on whatever the driver answers. The sale lock is shared with the other register operations:
 * printReport holds it, glance only looks at it.
 */
#include "ecr/device_status.h"

#include "driver/register_states.h"
#include "ecr/driver_timeouts.h"

namespace velmo {
namespace {

std::string echoStatus(const EcrSaleStateResult& state) {
  if (state.result == VelmoNoError) return std::to_string(state.ecrState);
  if (isConnectionError(state.result)) return "disconnected";
  return "unknown";
}

}  // namespace

DeviceStatus::DeviceStatus(VelmoExt& ecr, Pairing& pairing, EcrConnection& connection, SaleLock& saleLock)
    : ecr_(ecr), pairing_(pairing), connection_(connection), saleLock_(saleLock) {}

// An unpaired sidecar does not ask the register at all.
EchoStatus DeviceStatus::echo() {
  EchoStatus echo;
  echo.connected = pairing_.paired().has_value();
  echo.status = "unknown";
  if (!echo.connected) return echo;
  echo.status = echoStatus(ecr_.EcrSaleState(timeouts::kEchoStateMs));
  // Asked even when the state call failed. If this read fails too, zNo stays 0, so 0 can mean "not
  // read".
  CounterReading z = ecr_.CurrentZ();
  if (z.result == VelmoNoError) echo.zNo = z.value;
  return echo;
}

EcrStatus DeviceStatus::state() {
  EcrSaleStateResult state = ecr_.EcrSaleState();
  if (isMissingProcedure(state.result)) {
    EcrStatus missing;
    missing.failure = failureFromVelmoErr(ecr_, state.result, "ecr_sale_state");
    return missing;
  }
  // A failed key read is reported as not blocked; `error` carries only the state call's result.
  KeyBlockingResult keys = ecr_.EcrKeyBlockingStatus();
  return {state.ecrState, static_cast<std::int32_t>(state.result), keys.result == VelmoNoError && keys.blocked,
          state.saleState, std::nullopt};
}

RegisterGlance DeviceStatus::glance() {
  if (!pairing_.paired()) return {"unpaired"};
  // Only a look at the lock, which glance does not take.
  if (saleLock_.busy()) return {"busy"};
  EcrSaleStateResult state = ecr_.EcrSaleState(timeouts::kGlanceStateMs);
  if (state.result == VelmoNoError) return {"ok", state.ecrState, state.saleState};
  return {isConnectionError(state.result) ? "disconnected" : "unknown"};
}

const char* ecrStateMeaning(std::int32_t ecrState) {
  switch (ecrState) {
    case kEcrDone:
    case kEcrDoneAlt:
      return "idle";
    case kEcrWantsLogin:
      return "waiting for a cashier login";
    case kEcrSaleOpen:
      return "sale open";
    case kEcrWantsZReport:
      return "Z report due";
    case kEcrCardCancelled:
      return "card payment cancelled";
    default:
      return "";
  }
}

Result<bool> DeviceStatus::paperPresent() {
  VelmoExtError result = ecr_.CheckPrinterPaper();
  if (result == VelmoNoError) return true;
  // Only the no-paper result becomes false; other failures stay errors, so an unreachable register
  // is not mistaken for an empty printer.
  if (isNoPaper(result)) return false;
  return Status::Unavailable("check_printer_paper: " + to_string(result));
}

const char* reportName(Report report) { return report == Report::X ? "x-report" : "z-report"; }

// A report prints on the register, so it must not interleave with a sale,
// a pairing or a diagnostic run.
std::optional<ClientFailure> DeviceStatus::printReport(Report report) {
  // Taken before the readiness check and kept in a named object, so the lock lasts through the
  // print and the building of any failure.
  auto sale = saleLock_.hold();
  if (auto failure = connection_.ensureReady()) return failure;
  // Whatever is not X prints a Z report, so a new Report value needs its own branch here and in
  // reportName.
  VelmoExtError result = report == Report::X ? ecr_.XReport() : ecr_.ZReport();
  if (result != VelmoNoError) return failureFromVelmoErr(ecr_, result, reportName(report));
  return std::nullopt;
}

}  // namespace velmo
